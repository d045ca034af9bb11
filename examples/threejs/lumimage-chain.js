// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Turns the `threejs` chain that `lumibl bake --chain threejs` writes
// (<stem>-chain-threejs.ktx2: a KTX 2 RGBA16F cube, every level) into the
// texture three.js (r188) samples as a PMREM, with no PMREM pass at run time:
//
//   import { loadChainTexture } from './lumimage-chain.js';
//   scene.environment = await loadChainTexture('probe-chain-threejs.ktx2');
//
// three.js takes a texture flagged `isPMREMTexture` as it is: level i of the
// cube holds the GGX radiance at roughness 1 - sqrt(1 - i / maxLod), read at
// lod = maxLod * r * (2 - r), maxLod = the texture's level count - 1. three
// looks a cube texture that is not a render target up at (-x, y, z)
// (WebGLMaterials premultiplies envMapRotation by diag(-1, 1, 1)), and the
// chain's faces are written for that lookup: the texel at OpenGL direction f
// holds the light of three's world direction (-f.x, f.y, f.z) (the record's
// `toMap`), so the faces go to three as they are. The container is read by
// the small parser below (no dependency but three).

import {
  CompressedCubeTexture,
  HalfFloatType,
  LinearFilter,
  LinearMipmapLinearFilter,
  LinearSRGBColorSpace,
  RGBAFormat,
} from 'three';

const KTX2_IDENTIFIER = [0xab, 0x4b, 0x54, 0x58, 0x20, 0x32, 0x30, 0xbb, 0x0d, 0x0a, 0x1a, 0x0a];
const VK_FORMAT_R16G16B16A16_SFLOAT = 97;

/**
 * Reads the levels of a KTX 2 RGBA16F cube.
 *
 * @param {ArrayBuffer|Uint8Array} bytes - The whole file.
 * @return {{size: number, levels: Array<{size: number, faces: Uint16Array[]}>}}
 *   Level i's faces in the file's order (+X, -X, +Y, -Y, +Z, -Z), each
 *   size x size RGBA halves, the first row at the top of the face.
 */
export function parseChain(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const fail = (why) => {
    throw new Error('lumimage-chain: ' + why);
  };
  if (u8.byteLength < 80 || KTX2_IDENTIFIER.some((b, i) => u8[i] !== b)) fail('not a KTX 2 file');
  const view = new DataView(u8.buffer, u8.byteOffset, u8.byteLength);
  const word = (at) => view.getUint32(at, true);
  const long = (at) => {
    const high = view.getUint32(at + 4, true);
    if (high !== 0) fail('offset beyond 4 GiB');
    return view.getUint32(at, true);
  };
  const vkFormat = word(12);
  const width = word(20);
  const height = word(24);
  const depth = word(28);
  const layers = word(32);
  const faces = word(36);
  const levelCount = word(40);
  const supercompression = word(44);
  if (vkFormat !== VK_FORMAT_R16G16B16A16_SFLOAT) fail('not RGBA16F (vkFormat ' + vkFormat + ')');
  if (faces !== 6 || width !== height || depth !== 0 || layers !== 0) fail('not a cube');
  if (supercompression !== 0) fail('supercompressed');
  if (levelCount < 1 || 80 + 24 * levelCount > u8.byteLength) fail('bad level count');
  const levels = [];
  for (let i = 0; i < levelCount; ++i) {
    const size = Math.max(1, width >> i);
    const offset = long(80 + 24 * i);
    const length = long(80 + 24 * i + 8);
    const faceHalves = size * size * 4;
    if (length !== 6 * faceHalves * 2 || offset + length > u8.byteLength) fail('level ' + i + ' has the wrong length');
    // Copied: the level's offset need not be aligned for a Uint16Array view.
    const level = new Uint16Array(u8.slice(offset, offset + length).buffer);
    const faceData = [];
    for (let f = 0; f < 6; ++f) faceData.push(level.subarray(f * faceHalves, (f + 1) * faceHalves));
    levels.push({ size, faces: faceData });
  }
  return { size: width, levels };
}

/**
 * The texture three.js r188 samples as a PMREM (`scene.environment` or a
 * MeshStandardMaterial's `envMap`), built from the bytes of a `threejs` chain.
 *
 * @param {ArrayBuffer|Uint8Array} bytes - The whole <stem>-chain-threejs.ktx2.
 * @return {CompressedCubeTexture} A half-float cube with every level, flagged isPMREMTexture.
 */
export function createChainTexture(bytes) {
  const chain = parseChain(bytes);
  const images = [];
  for (let f = 0; f < 6; ++f) {
    const mipmaps = chain.levels.map((level) => ({
      data: level.faces[f],
      width: level.size,
      height: level.size,
    }));
    images.push({ width: chain.size, height: chain.size, mipmaps });
  }
  // A compressed cube texture lists level 0 among its mipmaps, so three's
  // ENVMAP_MAX_LOD (image[0].mipmaps.length - 1) is the chain's last level;
  // with RGBAFormat three uploads the halves as they are.
  const texture = new CompressedCubeTexture(images, RGBAFormat, HalfFloatType);
  texture.name = 'lumImage chain';
  texture.isPMREMTexture = true;
  texture.colorSpace = LinearSRGBColorSpace;
  texture.minFilter = LinearMipmapLinearFilter;
  texture.magFilter = LinearFilter;
  texture.generateMipmaps = false;
  texture.flipY = false;
  texture.needsUpdate = true;
  return texture;
}

/**
 * Fetches a `threejs` chain and builds its texture (see createChainTexture).
 *
 * @param {string} url - Where <stem>-chain-threejs.ktx2 is served.
 * @return {Promise<CompressedCubeTexture>}
 */
export async function loadChainTexture(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error('lumimage-chain: ' + url + ': HTTP ' + response.status);
  return createChainTexture(await response.arrayBuffer());
}
