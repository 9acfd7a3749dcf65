// The Khronos glTF validator over model files, for the bridge's tests. Prints one JSON line per file:
// {"file", "errors": [{"code", "message", "pointer"}], "warnings": [code, ...]}. The validator is a
// dev dependency of the UI (tools/npm-deps.sh ui installs it).
//
// Usage: node validate.mjs FILE...
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const validator = createRequire(path.join(ui, 'package.json'))('gltf-validator');

for (const file of process.argv.slice(2)) {
  const report = await validator.validateBytes(new Uint8Array(await readFile(file)), {
    uri: path.basename(file),
    maxIssues: 100,
    // A .gltf's buffers and images lie beside it.
    externalResourceFunction: (uri) => readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))),
  });
  const issues = report.issues.messages;
  console.log(
    JSON.stringify({
      file,
      errors: issues
        .filter((m) => m.severity === 0)
        .map((m) => ({ code: m.code, message: m.message, pointer: m.pointer ?? m.offset ?? '' })),
      warnings: issues.filter((m) => m.severity === 1).map((m) => m.code),
    }),
  );
}
