// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Runs three.js in headless Chromium on a `threejs` chain loaded through
// examples/threejs/lumimage-chain.js and prints, as JSON, how far what three's
// materials read from scene.environment is from the chain's own texels.
//
//   node threejs_browser.mjs NODE_MODULES CHROMIUM EXAMPLE_DIR PAGE_DIR CHAIN.ktx2 RECORD.json SCRATCH \
//        [PROBE.exr SPHERE_CHAIN.ktx2 IMAGE_DIR]
//
// Every texel centre of every level is looked up, at the three.js direction
// the record's `toMap` gives it, at that level's roughness (getIBLRadiance)
// and, for the last level, through getIBLIrradiance / pi.
// The chain is also read mirrored in x and turned half about +Y (files made
// here with ktx-parse), which must not match. With a probe, also renders a
// row of spheres lit by SPHERE_CHAIN (and its mirrored and turned copies)
// and by three's own PMREM of the probe, gives the relative RMS difference
// per sphere and saves the pictures as PNG into IMAGE_DIR.

import { createServer } from 'node:http';
import { deflateSync } from 'node:zlib';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, normalize, extname, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const [nodeModules, chromium, exampleDir, pageDir, chainFile, recordFile, scratch, probeFile, sphereChain, imageDir] =
  process.argv.slice(2);
// An npm package's ES module entry, as its package.json names it.
async function importPackage(name) {
  const dir = join(nodeModules, name);
  const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
  let entry = pkg.module || pkg.main;
  const dot = pkg.exports && pkg.exports['.'];
  if (dot && typeof dot === 'object') {
    const imp = dot.import;
    entry = typeof imp === 'string' ? imp : (imp && imp.default) || dot.default || entry;
  }
  return import(pathToFileURL(join(dir, entry)).href);
}
const { read, write } = await importPackage('ktx-parse');
const puppeteer = (await importPackage('puppeteer-core')).default;

function halfToFloat(h) {
  const s = h & 0x8000 ? -1 : 1;
  const e = (h >> 10) & 0x1f;
  const m = h & 0x3ff;
  if (e === 0) return s * m * 2 ** -24;
  if (e === 31) return m ? NaN : s * Infinity;
  return s * (1 + m / 1024) * 2 ** (e - 15);
}

// The chain as ktx-parse reads it: levels[i][face] = Uint16Array of RGBA halves.
const original = read(new Uint8Array(readFileSync(chainFile)));
const size = original.pixelWidth;
const levelFaces = (container) =>
  container.levels.map((level, i) => {
    const n = Math.max(1, container.pixelWidth >> i);
    const halves = new Uint16Array(level.levelData.slice().buffer);
    return [0, 1, 2, 3, 4, 5].map((f) => halves.subarray(f * n * n * 4, (f + 1) * n * n * 4));
  });
const levels = levelFaces(original);
const maxLod = levels.length - 1;

// A variant of the chain: face f of the result is face from[f] of the original,
// its texel (col, row) taken from texel pick(col, row, n).
function variant(from, pick, name, file = chainFile) {
  const copy = read(new Uint8Array(readFileSync(file)));
  const source = levelFaces(copy);
  copy.levels.forEach((level, i) => {
    const n = Math.max(1, copy.pixelWidth >> i);
    const out = new Uint16Array(6 * n * n * 4);
    for (let f = 0; f < 6; ++f)
      for (let row = 0; row < n; ++row)
        for (let col = 0; col < n; ++col) {
          const [c, r] = pick(f, col, row, n);
          for (let k = 0; k < 4; ++k)
            out[((f * n + row) * n + col) * 4 + k] = source[i][from[f]][(r * n + c) * 4 + k];
        }
    level.levelData = new Uint8Array(out.buffer);
    level.uncompressedByteLength = out.byteLength;
  });
  const path = join(scratch, name);
  writeFileSync(path, write(copy));
  return name;
}
// Mirror in x, in OpenGL's cube orientation: swap +X and -X, reverse the columns.
const mirror = (name, file) => variant([1, 0, 2, 3, 4, 5], (f, c, r, n) => [n - 1 - c, r], name, file);
// Half turn about +Y: swap +X/-X and +Z/-Z, turn the +Y and -Y faces by 180 degrees.
const turn = (name, file) => variant([1, 0, 2, 3, 5, 4],
  (f, c, r, n) => (f === 2 || f === 3 ? [n - 1 - c, n - 1 - r] : [c, r]), name, file);
const mirrored = mirror('mirrored.ktx2');
const turned = turn('turned.ktx2');

// A float RGBA picture (first row at the bottom) as an 8-bit sRGB PNG, with
// ACES-like filmic tone mapping (x (2.51 x + 0.03) / (x (2.43 x + 0.59) + 0.14)).
function writePng(path, pixels, w, h) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; ++y) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; ++x)
      for (let c = 0; c < 3; ++c) {
        const v = Math.max(0, pixels[4 * ((h - 1 - y) * w + x) + c]);
        const t = Math.min(1, (v * (2.51 * v + 0.03)) / (v * (2.43 * v + 0.59) + 0.14));
        const srgb = t <= 0.0031308 ? 12.92 * t : 1.055 * t ** (1 / 2.4) - 0.055;
        raw[y * (w * 3 + 1) + 1 + 3 * x + c] = Math.round(255 * srgb);
      }
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    let crc = 0xffffffff;
    for (const b of body) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE((crc ^ 0xffffffff) >>> 0, 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  writeFileSync(path, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

// Directions of the texel centres: OpenGL's cube faces, row 0 at the top.
function faceDirection(f, s, t) {
  switch (f) {
    case 0: return [1, -t, -s];
    case 1: return [-1, -t, s];
    case 2: return [s, 1, t];
    case 3: return [s, -1, -t];
    case 4: return [s, -t, 1];
    default: return [-s, -t, -1];
  }
}
// The record's matrix takes a file direction to the probe's map direction;
// three.js places map direction (x, y, z) at (-y, z, -x) (its equirectangular
// mapping: the panorama's centre at +X, +Y up).
const chainName = chainFile.split(sep).pop();
const record = JSON.parse(readFileSync(recordFile, 'utf8'));
const toMap = record.chains.find((c) => c.file === chainName).toMap;
function threeDirection(f) {
  const m = [0, 1, 2].map((r) => toMap[r][0] * f[0] + toMap[r][1] * f[1] + toMap[r][2] * f[2]);
  return [-m[1], m[2], -m[0]];
}
const probes = []; // [level, face, col, row]
levels.forEach((faces, i) => {
  const n = Math.max(1, size >> i);
  for (let f = 0; f < 6; ++f)
    for (let row = 0; row < n; ++row)
      for (let col = 0; col < n; ++col) probes.push([i, f, col, row]);
});
const width = 256;
const height = Math.ceil(probes.length / width);
const dirs = new Float32Array(width * height * 4);
probes.forEach(([i, f, col, row], k) => {
  const n = Math.max(1, size >> i);
  const d = threeDirection(faceDirection(f, (2 * (col + 0.5)) / n - 1, (2 * (row + 0.5)) / n - 1));
  const len = Math.hypot(...d);
  dirs.set([d[0] / len, d[1] / len, d[2] / len, maxLod > 0 ? 1 - Math.sqrt(1 - i / maxLod) : 0], 4 * k);
});

// The three.js snippet of docs/engines.md, as written, in a page beside the
// module it imports; only the chain's file name is the test's.
const snippetDir = join(scratch, 'snippet');
mkdirSync(snippetDir, { recursive: true });
copyFileSync(join(exampleDir, 'lumimage-chain.js'), join(snippetDir, 'lumimage-chain.js'));
{
  const docs = readFileSync(join(exampleDir, '..', '..', 'docs', 'engines.md'), 'utf8');
  const section = docs.slice(docs.indexOf('### three.js r188'));
  const start = section.indexOf('```js\n') + 6;
  const snippet = section.slice(start, section.indexOf('\n```', start));
  if (start < 6 || !snippet.includes("'PROBE-chain-threejs.ktx2'"))
    throw new Error('docs/engines.md: no three.js snippet that loads PROBE-chain-threejs.ktx2');
  writeFileSync(join(snippetDir, 'snippet.html'), `<!doctype html>
<html><head><meta charset="utf-8"><link rel="icon" href="data:,">
<script type="importmap">{ "imports": { "three": "/three/build/three.module.js" } }</script>
</head><body><script type="module">
${snippet.replace("'PROBE-chain-threejs.ktx2'", JSON.stringify('/chain/' + chainName))}
const renderer = new THREE.WebGLRenderer();
renderer.setSize(64, 64);
renderer.render(scene, new THREE.PerspectiveCamera(45, 1, 0.1, 10));
window.lumSnippet = { pmrem: scene.environment?.isPMREMTexture === true, objects: scene.children.length };
</script></body></html>
`);
}

// Serves three, the example module, the test page, the snippet and the chains.
const roots = { three: join(nodeModules, 'three'), example: exampleDir, page: pageDir, files: scratch, chain: join(chainFile, '..'), snippet: snippetDir };
if (probeFile) {
  roots.probe = join(probeFile, '..');
  roots.spheres = join(sphereChain, '..');
}
const types = { '.exr': 'application/octet-stream', '.js': 'text/javascript', '.mjs': 'text/javascript', '.html': 'text/html', '.ktx2': 'application/octet-stream' };
const server = createServer((req, res) => {
  let [, root, ...rest] = decodeURIComponent(new URL(req.url, 'http://x').pathname).split('/');
  // examples/threejs/index.html finds three in its own node_modules.
  if (root === 'example' && rest[0] === 'node_modules' && rest[1] === 'three') [root, ...rest] = ['three', ...rest.slice(2)];
  const base = roots[root];
  const path = base && normalize(join(base, ...rest));
  if (!path || !(path + sep).startsWith(normalize(base) + sep) && path !== normalize(base)) {
    res.writeHead(404).end();
    return;
  }
  try {
    const body = readFileSync(path);
    res.writeHead(200, { 'Content-Type': types[extname(path)] || 'application/octet-stream' }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = 'http://127.0.0.1:' + server.address().port;

const log = [];
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'],
});
const report = { revision: null, size, levels: levels.length, variants: {} };
try {
  const page = await browser.newPage();
  page.on('console', (m) => log.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => log.push({ type: 'pageerror', text: String(e) }));
  page.on('requestfailed', (r) => log.push({ type: 'requestfailed', text: r.url() }));
  await page.goto(origin + '/page/threejs_browser.html');
  await page.waitForFunction('window.lumReady === true', { timeout: 20000 });

  for (const [name, url] of [['chain', '/chain/' + chainName], ['mirrored', '/files/' + mirrored], ['turned', '/files/' + turned]]) {
    const entry = { perLevel: [], irradiance: null };
    for (const route of [0, 1]) {
      const got = await page.evaluate(
        (u, d, w, h, r) => window.lumTest.readEnvironment(u, new Float32Array(d), w, h, r)
          .then((x) => x),
        origin + url, Array.from(dirs), width, height, route);
      report.revision = got.revision;
      entry.sameTexture = got.sameTexture;
      entry.maxLod = got.maxLod;
      const worst = levels.map(() => ({ worst: 0, over: 0, count: 0 }));
      probes.forEach(([i, f, col, row], k) => {
        if (route === 1 && i !== maxLod) return;
        const n = Math.max(1, size >> i);
        for (let c = 0; c < 3; ++c) {
          const want = halfToFloat(levels[i][f][(row * n + col) * 4 + c]);
          const e = Math.abs(got.values[4 * k + c] - want) / Math.max(Math.abs(want), 1e-6);
          const w = worst[i];
          w.worst = Math.max(w.worst, e);
          w.over += e > 0.002 ? 1 : 0;
          w.count += 1;
        }
      });
      if (route === 0) entry.perLevel = worst;
      else entry.irradiance = worst[maxLod];
    }
    report.variants[name] = entry;
  }

  if (probeFile) {
    const [w, h] = [800, 160];
    const render = (chainUrl, probeUrl) =>
      page.evaluate((c, p, ww, hh) => window.lumTest.renderSpheres(c, p, ww, hh), chainUrl, probeUrl, w, h);
    const theirs = await render(null, origin + '/probe/' + probeFile.split(sep).pop());
    const sphereName = sphereChain.split(sep).pop();
    mirror('spheres-mirrored.ktx2', sphereChain);
    turn('spheres-turned.ktx2', sphereChain);
    report.spheres = {};
    for (const [name, url] of [['chain', '/spheres/' + sphereName], ['mirrored', '/files/spheres-mirrored.ktx2'],
      ['turned', '/files/spheres-turned.ktx2']]) {
      const ours = await render(origin + url, null);
      // Sphere i covers the fifth i of the picture; its pixels are the opaque ones.
      report.spheres[name] = [0, 1, 2, 3, 4].map((i) => {
        let diff = 0, norm = 0, count = 0;
        for (let y = 0; y < h; ++y)
          for (let x = (i * w) / 5; x < ((i + 1) * w) / 5; ++x) {
            const p = 4 * (y * w + x);
            if (theirs[p + 3] < 1 || ours[p + 3] < 1) continue;
            for (let c = 0; c < 3; ++c) {
              diff += (ours[p + c] - theirs[p + c]) ** 2;
              norm += theirs[p + c] ** 2;
            }
            ++count;
          }
        return { pixels: count, relativeRms: Math.sqrt(diff / norm) };
      });
      if (name === 'chain') writePng(join(imageDir, 'threejs-spheres-lumimage.png'), ours, w, h);
    }
    writePng(join(imageDir, 'threejs-spheres-pmrem.png'), theirs, w, h);
  }

  // The example page, as a user serves it, renders with no warning or error.
  await page.goto(origin + '/example/index.html?chain=/chain/' + chainName);
  await page.waitForFunction('window.lumRendered === true', { timeout: 20000 });
  report.exampleRendered = true;

  // The docs' snippet runs as written and sets the chain as the environment.
  await page.goto(origin + '/snippet/snippet.html');
  await page.waitForFunction('window.lumSnippet !== undefined', { timeout: 20000 });
  report.snippet = await page.evaluate(() => window.lumSnippet);
} finally {
  await browser.close();
  server.close();
}
report.log = log;
console.log(JSON.stringify(report));
