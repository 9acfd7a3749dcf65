// Materials and pictures for the real-app tests: boxes with materials as OBJ + MTL, a grey ramp as
// BMP. (Plain STL models are in meshFixtures.mjs.)
import { writeFileSync } from 'node:fs';
import { boxTriangles } from './meshFixtures.mjs';

// OBJ lines of the triangles, each with corners of its own, numbered from `base`.
function objFaces(triangles, base) {
  const lines = [];
  triangles.forEach((t, i) => {
    for (const p of t) lines.push(`v ${p.join(' ')}`);
    lines.push(`f ${base + 3 * i} ${base + 3 * i + 1} ${base + 3 * i + 2}`);
  });
  return lines;
}

// One 10 mm cube per material, side by side; `materials` maps a name to its [r, g, b] (0 to 1).
export function writeMaterialBlocks(objFile, materials) {
  const mtlFile = objFile.replace(/\.obj$/, '.mtl');
  const names = Object.keys(materials);
  writeFileSync(mtlFile, names.map((n) => `newmtl ${n}\nKd ${materials[n].join(' ')}\n`).join(''));
  const lines = [`mtllib ${mtlFile.split('/').pop()}`];
  names.forEach((name, i) => {
    lines.push(`usemtl ${name}`);
    lines.push(...objFaces(boxTriangles(10, [i * 15, 0, 0]), 1 + i * 36));
  });
  writeFileSync(objFile, lines.join('\n') + '\n');
}

// A 24-bit BMP whose grey rises from black at the left to white at the right.
export function writeGreyRampBmp(file, width, height) {
  const row = Math.ceil((width * 3) / 4) * 4;
  const buf = Buffer.alloc(54 + row * height);
  buf.write('BM', 0);
  buf.writeUInt32LE(buf.length, 2);
  buf.writeUInt32LE(54, 10);
  buf.writeUInt32LE(40, 14);
  buf.writeInt32LE(width, 18);
  buf.writeInt32LE(height, 22);
  buf.writeUInt16LE(1, 26);
  buf.writeUInt16LE(24, 28);
  buf.writeUInt32LE(row * height, 34);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const grey = Math.round((255 * x) / (width - 1));
      buf.fill(grey, 54 + y * row + 3 * x, 54 + y * row + 3 * x + 3);
    }
  writeFileSync(file, buf);
}
