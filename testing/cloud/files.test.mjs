// The double's generated files are real: PNGs of the asked size that decode, and GLB, STL and OBJ
// surfaces that are closed, of about the asked triangle count, textured only when asked.
import assert from 'node:assert/strict';
import { inflateSync, crc32 } from 'node:zlib';
import { describe, test } from 'node:test';
import { picturePng, pngSize } from './lib/png.mjs';
import { blobMesh, gridFor, MAX_FACES, meshGlb, meshObj, meshStl } from './lib/mesh.mjs';
import { isClosed, readGlb } from './meshCheck.mjs';

/** Chunks of a PNG, each checked against its CRC. */
function pngChunks(bytes) {
  const chunks = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('ascii', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    assert.equal(bytes.readUInt32BE(at + 8 + length), crc32(bytes.subarray(at + 4, at + 8 + length)) >>> 0, `CRC of ${type}`);
    chunks.push({ type, data });
    at += 12 + length;
  }
  return chunks;
}

describe('PNG', () => {
  for (const [width, height] of [
    [1024, 1024],
    [720, 1280],
    [1280, 768],
    [64, 64],
  ]) {
    test(`${width} x ${height} decodes to that many RGB rows`, () => {
      const png = picturePng(width, height, 42);
      assert.deepEqual(pngSize(png), { width, height });
      const chunks = pngChunks(png);
      assert.deepEqual(chunks.map((c) => c.type), ['IHDR', 'IDAT', 'IEND']);
      assert.equal(chunks[0].data[9], 2, 'RGB');
      assert.equal(inflateSync(chunks[1].data).length, (width * 3 + 1) * height);
    });
  }

  test('different seeds draw different pictures', () => {
    assert.notDeepEqual(picturePng(64, 64, 1), picturePng(64, 64, 2));
  });
});

describe('model surfaces', () => {
  for (const [faces, textured] of [
    [3_000, false],
    [50_000, true],
  ]) {
    test(`about ${faces} faces${textured ? ', textured' : ''}: closed GLB, STL and OBJ`, () => {
      const expected = gridFor(faces).faces;
      assert.ok(Math.abs(expected - faces) / faces < 0.02, `${expected} is about ${faces}`);
      const mesh = blobMesh({ faces, seed: 7, textured });

      const { json, read } = readGlb(meshGlb(mesh, { textured, seed: 7 }));
      const primitive = json.meshes[0].primitives[0];
      const positions = read(primitive.attributes.POSITION);
      const indices = read(primitive.indices);
      assert.equal(indices.length / 3, expected);
      assert.ok(isClosed(positions, indices), 'the GLB surface is closed');
      assert.deepEqual(json.accessors[primitive.attributes.POSITION].min.length, 3);
      assert.equal('TEXCOORD_0' in primitive.attributes, textured);
      assert.equal(json.images?.[0]?.mimeType, textured ? 'image/png' : undefined);
      if (textured) {
        const view = json.bufferViews[json.images[0].bufferView];
        assert.ok(view.byteLength > 100);
      }

      const stl = meshStl(mesh);
      assert.equal(stl.readUInt32LE(80), expected);
      assert.equal(stl.length, 84 + expected * 50);

      const obj = meshObj(mesh).toString('utf8');
      const objFaces = obj.split('\n').filter((l) => l.startsWith('f ')).map((l) => l.slice(2).split(' ').map((n) => Number(n) - 1));
      const objVertices = obj.split('\n').filter((l) => l.startsWith('v ')).flatMap((l) => l.slice(2).split(' ').map(Number));
      assert.equal(objFaces.length, expected);
      assert.ok(isClosed(objVertices, objFaces.flat()), 'the OBJ surface is closed');
    });
  }

  test('the same size in every format: metres in the GLB, millimetres in STL and OBJ', () => {
    for (const textured of [false, true]) {
      const mesh = blobMesh({ faces: 3_000, seed: 5, textured });
      const { json } = readGlb(meshGlb(mesh, { textured, seed: 5 }));
      const { min, max } = json.accessors[json.meshes[0].primitives[0].attributes.POSITION];
      const glbSide = Math.max(...max.map((x, i) => x - min[i]));
      // Each STL triangle: 50 bytes from byte 84, its three corners after a 12-byte normal.
      const stl = meshStl(mesh);
      const corners = [];
      for (let t = 84; t < stl.length; t += 50) for (let at = t + 12; at < t + 48; at += 12) corners.push([0, 4, 8].map((d) => stl.readFloatLE(at + d)));
      const stlSide = Math.max(...[0, 1, 2].map((k) => Math.max(...corners.map((p) => p[k])) - Math.min(...corners.map((p) => p[k]))));
      assert.ok(stlSide > 30 && stlSide < 60, `the STL is ${stlSide} mm across`);
      assert.ok(Math.abs(glbSide * 1000 - stlSide) < 1e-3, `the GLB is ${glbSide} m across`);
    }
  });

  test('a request above the cap gets about the capped count', () => {
    for (const faces of [500_000, 1_500_000]) assert.ok(Math.abs(gridFor(faces).faces - MAX_FACES) / MAX_FACES < 0.02);
  });

  test('every triangle faces outwards', () => {
    const { positions, indices } = blobMesh({ faces: 3_000, seed: 3 });
    for (let k = 0; k < indices.length; k += 3) {
      const p = [0, 1, 2].map((c) => [0, 1, 2].map((i) => positions[indices[k + c] * 3 + i]));
      const u = p[1].map((x, i) => x - p[0][i]);
      const w = p[2].map((x, i) => x - p[0][i]);
      const n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
      const g = [0, 1, 2].map((i) => p[0][i] + p[1][i] + p[2][i]);
      assert.ok(n[0] * g[0] + n[1] * g[1] + n[2] * g[2] >= 0, `triangle ${k / 3}`);
    }
  });
});
