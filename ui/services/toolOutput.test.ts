// Output names of the local model tools: the cases the pages rely on, and the ones that used to go wrong.
import { describe, expect, it } from 'vitest';
import { modelBaseName, modelExtension, nextToInputPath, samePath, toolOutputPath } from './toolOutput';

describe('toolOutputPath', () => {
  it.each([
    // input, suffix, output folder, expected
    ['C:\\m\\Cat.final.glb', '_repaired.stl', '', 'C:\\m\\Cat.final_repaired.stl'],
    ['C:\\m\\Cat.final.glb', '_repaired.stl', 'D:/out/20260314', 'D:/out/20260314/Cat.final_repaired.stl'],
    ['D:\\a\\vase.glb', '_hollow.obj', 'E:/prints/20260314', 'E:/prints/20260314/vase_hollow.obj'],
    ['/home/maker/models/cube.stl', '_repaired.stl', '', '/home/maker/models/cube_repaired.stl'],
    // No extension: the suffix is appended, so the output is never the input.
    ['/home/maker/models/cube', '_repaired.stl', '', '/home/maker/models/cube_repaired.stl'],
    ['C:\\m\\cube', '_repaired.stl', '', 'C:\\m\\cube_repaired.stl'],
    // A dotted folder stays whole; only the last segment loses its extension.
    ['/home/maker/v1.2/cube', '_repaired.stl', '', '/home/maker/v1.2/cube_repaired.stl'],
    ['C:\\v1.2\\scan.v3.obj', '_repaired.stl', '', 'C:\\v1.2\\scan.v3_repaired.stl'],
    // Nothing left of the name: "model".
    ['/home/maker/.png', '_repaired.stl', '', '/home/maker/model_repaired.stl'],
    ['', '_repaired.stl', '/out', '/out/model_repaired.stl'],
    ['/home/maker/', '_repaired.stl', '', '/home/maker/model_repaired.stl'],
    // A folder given with a trailing separator is not doubled.
    ['/m/cat.stl', '_hollow.stl', '/out/20260314/', '/out/20260314/cat_hollow.stl'],
    // A web address names the file by its path, not its query.
    ['https://files.example.com/m/chair.glb?sig=a.b', '_repaired.stl', '/out', '/out/chair_repaired.stl'],
  ])('%s + %s in "%s" gives %s', (input, suffix, folder, expected) => {
    expect(toolOutputPath(input, suffix, folder)).toBe(expected);
  });

  it.each([
    ['/m/cube_repaired.stl', '.stl', '', '/m/cube_repaired_out.stl'],
    ['/out/20260314/cube.STL', '.stl', '/out/20260314', '/out/20260314/cube_out.stl'],
    ['C:\\m\\Cube.stl', '.stl', 'c:/m', 'c:/m/Cube_out.stl'],
  ])('never hands back the input itself: %s', (input, suffix, folder, expected) => {
    expect(toolOutputPath(input, suffix, folder)).toBe(expected);
  });
});

describe('nextToInputPath', () => {
  it.each([
    ['D:\\parts\\gear.obj', '.step', 'D:\\parts\\gear.step'],
    ['/a/v1.2/part', '.step', '/a/v1.2/part.step'],
    ['/a/.hidden', '.gcode', '/a/model.gcode'],
    // Its own place: the caller refuses it.
    ['/m/Part.STEP', '.step', '/m/Part.step'],
  ])('%s + %s gives %s', (input, suffix, expected) => {
    const output = nextToInputPath(input, suffix);
    expect(output).toBe(expected);
    expect(samePath(output, input)).toBe(/STEP$/.test(input));
  });
});

describe('modelBaseName and modelExtension', () => {
  it.each([
    ['C:\\m\\Cat.final.glb', 'Cat.final', 'glb'],
    ['/m/v1.2/cube', 'cube', ''],
    ['/m/.png', 'model', 'png'],
    ['https://cdn.example.com/a/b/%E6%A4%85%E5%AD%90.GLB?x=1.2', '椅子', 'glb'],
    ['http://127.0.0.1:8788/results/model.glb?Expires=1773400000&Signature=a.b%2Fc', 'model', 'glb'],
    ['', 'model', ''],
  ])('%s', (input, name, ext) => {
    expect(modelBaseName(input)).toBe(name);
    expect(modelExtension(input)).toBe(ext);
  });
});
