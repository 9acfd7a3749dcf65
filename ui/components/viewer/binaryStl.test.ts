// The fast binary STL reader against the stock reader followed by the stage's quarter turn.
import * as THREE from 'three';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { describe, expect, it } from 'vitest';
import { readBinaryStl } from './binaryStl';

const UPRIGHT = new THREE.Matrix4().makeRotationX(-Math.PI / 2);

/** A binary STL of the facets (nine corner numbers each), with the header text and bytes added at the end. */
function stl(facets: number[][], header = 'test part', extra = 0): ArrayBuffer {
  const buf = new ArrayBuffer(84 + 50 * facets.length + extra);
  const view = new DataView(buf);
  new Uint8Array(buf).set(new TextEncoder().encode(header));
  view.setUint32(80, facets.length, true);
  facets.forEach((corners, f) => {
    view.setFloat32(84 + 50 * f, 0.5, true); // a normal, which the viewer does not use
    corners.forEach((v, i) => view.setFloat32(84 + 50 * f + 12 + 4 * i, v, true));
    view.setUint16(84 + 50 * f + 48, 0x7fff, true);
  });
  return buf;
}

/** Facets of a ring with awkward numbers: zeros of both signs, tiny and huge values. */
function awkwardFacets(count: number): number[][] {
  return Array.from({ length: count }, (_, i) => {
    const a = (i / count) * 2 * Math.PI;
    return [
      Math.cos(a) * 37.3,
      i % 3 === 0 ? -0 : Math.sin(a) * 1e-7,
      0,
      i % 5 === 0 ? 1e30 : 12.5,
      Math.sin(a) * 37.3,
      -0,
      0.1 * i,
      -3.75e-3,
      Math.cos(a) * 1e-38,
    ];
  });
}

function stockRead(data: ArrayBuffer): Float32Array {
  const geometry = new STLLoader().parse(data);
  geometry.deleteAttribute('normal');
  geometry.rotateX(-Math.PI / 2);
  return geometry.getAttribute('position').array as Float32Array;
}

describe('the binary STL reader', () => {
  it.each([
    [
      'a cube',
      [
        [0, 0, 0, 10, 0, 0, 10, 10, 0],
        [0, 0, 0, 10, 10, 0, 0, 10, 10],
      ],
    ],
    ['awkward numbers', awkwardFacets(300)],
    ['no facets', []],
  ])('turns %s exactly as the stock reader and the quarter turn do', (_, facets) => {
    const data = stl(facets);
    const geometry = readBinaryStl(data, UPRIGHT);
    expect(geometry).not.toBeNull();
    const ours = geometry!.getAttribute('position').array as Float32Array;
    expect(Array.from(new Uint32Array(ours.buffer, ours.byteOffset, ours.length))).toEqual(
      Array.from(new Uint32Array(stockRead(data).buffer)),
    );
    expect(Object.keys(geometry!.attributes)).toEqual(['position']);
  });

  it.each([
    ['a text STL', new TextEncoder().encode('solid cube\nfacet normal 0 0 1\nendsolid cube\n').buffer],
    ['a header that names a colour', stl(awkwardFacets(3), 'part COLOR=\xff\x00\x00\xff')],
    ['bytes after the last facet', stl(awkwardFacets(3), 'part', 2)],
    ['a facet count larger than the file', stl(awkwardFacets(3)).slice(0, 84 + 100)],
    ['a file shorter than its header', new ArrayBuffer(40)],
  ])('leaves %s to the stock reader', (_, data) => {
    expect(readBinaryStl(data as ArrayBuffer, UPRIGHT)).toBeNull();
  });
});
