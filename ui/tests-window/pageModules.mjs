// Puts one of the UI's modules into the real app's page: the module is built (with what it
// imports) into one classic script that leaves its exports on window[globalName], for
// WebDriver's executeScript. The app's own bundle keeps its module names private.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { CLOUD_PORT } from './harness.mjs';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export async function moduleScript(entry, globalName) {
  const out = await build({
    configFile: false,
    logLevel: 'error',
    root: UI,
    // The cloud origin the app was built for, as the app's own bundle has it.
    define: {
      'process.env.NODE_ENV': '"production"',
      __BASE_URL__: JSON.stringify(`http://127.0.0.1:${CLOUD_PORT}`),
    },
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(UI, entry), formats: ['iife'], name: globalName },
    },
  });
  const output = (Array.isArray(out) ? out[0] : out).output;
  return output.find((o) => o.type === 'chunk').code + `\nwindow.${globalName} = ${globalName};`;
}
