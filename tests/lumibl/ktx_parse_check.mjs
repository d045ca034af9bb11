// lumImage: image-based lighting library. Licensed under the MIT licence.
//
// Reads a KTX 2 file with npm's ktx-parse, an independent reader, and prints
// what it found as JSON; also serialises the parsed container again with
// ktx-parse's writer and says whether the bytes come out the same.
//
//   node ktx_parse_check.mjs KTX_PARSE_FOLDER FILE.ktx2
//
// Prints {"version", "header": {...}, "dfd": {...}, "keyValue": {...},
// "levels": [{"byteLength", "uncompressedByteLength", "first": [4 x uint16]}],
// "rewrittenSame": bool}.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [folder, file] = process.argv.slice(2);
const packageDir = join(folder, 'node_modules', 'ktx-parse');
const pkg = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8'));
let entry = pkg.module || pkg.main;
const dot = pkg.exports && pkg.exports['.'];
if (dot && typeof dot === 'object')
    entry = typeof dot.import === 'string' ? dot.import : (dot.default || (dot.import && dot.import.default) || entry);
const ktx = await import(pathToFileURL(join(packageDir, entry)).href);

const bytes = new Uint8Array(readFileSync(file));
const c = ktx.read(bytes);
const d = c.dataFormatDescriptor[0];
const keyValue = {};
for (const [k, v] of Object.entries(c.keyValue))
    keyValue[k] = typeof v === 'string' ? v : new TextDecoder().decode(v);
const levels = c.levels.map((l) => {
    const data = l.levelData;
    const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
    const first = [];
    for (let i = 0; i < 4 && 2 * i + 1 < data.byteLength; ++i) first.push(view.getUint16(2 * i, true));
    return { byteLength: data.byteLength, uncompressedByteLength: l.uncompressedByteLength, first };
});
const rewritten = ktx.write(c, { keepWriter: true });
const same = rewritten.length === bytes.length && rewritten.every((b, i) => b === bytes[i]);
console.log(JSON.stringify({
    version: pkg.version,
    header: {
        vkFormat: c.vkFormat, typeSize: c.typeSize, pixelWidth: c.pixelWidth,
        pixelHeight: c.pixelHeight, pixelDepth: c.pixelDepth, layerCount: c.layerCount,
        faceCount: c.faceCount, levelCount: c.levels.length,
        supercompressionScheme: c.supercompressionScheme,
    },
    dfd: {
        vendorId: d.vendorId, descriptorType: d.descriptorType, versionNumber: d.versionNumber,
        colorModel: d.colorModel, colorPrimaries: d.colorPrimaries,
        transferFunction: d.transferFunction, flags: d.flags,
        texelBlockDimension: Array.from(d.texelBlockDimension), bytesPlane: Array.from(d.bytesPlane),
        samples: d.samples.map((s) => ({
            bitOffset: s.bitOffset, bitLength: s.bitLength, channelType: s.channelType,
            samplePosition: Array.from(s.samplePosition), sampleLower: s.sampleLower,
            sampleUpper: s.sampleUpper,
        })),
    },
    keyValue, levels, rewrittenSame: same,
}));
