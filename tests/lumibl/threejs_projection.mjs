// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Projects a latitude-longitude probe onto three.js's SphericalHarmonics3 the
// way three.js's LightProbeGenerator does (solid-angle weights, basis from
// SphericalHarmonics3.getBasisAt, weights normalised to 4 pi), with the
// directions three.js gives a panorama under EquirectangularReflectionMapping
// (u = atan(z, x) / 2 pi + 0.5, v = asin(y) / pi + 0.5, v = 1 the top).
//
//   node threejs_projection.mjs THREE_FOLDER PROBE.raw NORMALS.json
//
// PROBE.raw: "W H\n" then W * H RGB float32 little-endian, bottom row first.
// NORMALS.json: [[x, y, z], ...] in three.js's frame.
// Prints {"version", "coefficients": 9 x [r, g, b], "irradiance": [[r, g, b], ...]}
// where irradiance is SphericalHarmonics3.getIrradianceAt at each normal.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [threeFolder, probePath, normalsPath] = process.argv.slice(2);
const packageDir = join(threeFolder, 'node_modules', 'three');
const pkg = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
let entry = pkg.module || pkg.main;
const dot = pkg.exports && pkg.exports['.'];
if (dot && typeof dot === 'object' && dot.import)
    entry = typeof dot.import === 'string' ? dot.import : dot.import.default;
const THREE = await import(pathToFileURL(join(packageDir, entry)).href);

const bytes = readFileSync(probePath);
const newline = bytes.indexOf(10);
const [w, h] = bytes.subarray(0, newline).toString().trim().split(/\s+/).map(Number);
const data = new Float32Array(bytes.buffer.slice(bytes.byteOffset + newline + 1,
                                                 bytes.byteOffset + newline + 1 + w * h * 12));

const sh = new THREE.SphericalHarmonics3();
const basis = new Array(9).fill(0);
const dir = new THREE.Vector3();
let totalWeight = 0;
for (let j = 0; j < h; ++j) {
    const v = (j + 0.5) / h;
    const lat = (v - 0.5) * Math.PI;
    for (let i = 0; i < w; ++i) {
        const u = (i + 0.5) / w;
        const lon = (u - 0.5) * 2 * Math.PI;
        dir.set(Math.cos(lon) * Math.cos(lat), Math.sin(lat), Math.sin(lon) * Math.cos(lat));
        const weight = (2 * Math.PI / w) * (Math.PI / h) * Math.cos(lat);
        totalWeight += weight;
        const k = 3 * (j * w + i);
        THREE.SphericalHarmonics3.getBasisAt(dir, basis);
        for (let b = 0; b < 9; ++b) {
            sh.coefficients[b].x += basis[b] * data[k] * weight;
            sh.coefficients[b].y += basis[b] * data[k + 1] * weight;
            sh.coefficients[b].z += basis[b] * data[k + 2] * weight;
        }
    }
}
const norm = (4 * Math.PI) / totalWeight;
for (let b = 0; b < 9; ++b)
    sh.coefficients[b].multiplyScalar(norm);

const normals = JSON.parse(readFileSync(normalsPath, 'utf8'));
const irradiance = normals.map(([x, y, z]) => {
    const e = sh.getIrradianceAt(new THREE.Vector3(x, y, z).normalize(), new THREE.Vector3());
    return [e.x, e.y, e.z];
});
console.log(JSON.stringify({
    version: THREE.REVISION,
    coefficients: sh.coefficients.map((c) => [c.x, c.y, c.z]),
    irradiance,
}));
