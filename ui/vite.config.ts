import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The cloud API origin is fixed when the program is built; the host's CSP and its HTTP
// allow-list are generated from the same value (CMake option CORVELA_BASE_URL).
const baseUrl = process.env.CORVELA_BASE_URL ?? 'http://127.0.0.1:8787';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __BASE_URL__: JSON.stringify(baseUrl),
  },
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: 'localhost' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        // The host embeds the chunks by these names; pages get their own chunks from their file names.
        codeSplitting: {
          groups: [
            {
              name: 'vendor-ui',
              test: /[\\/]node_modules[\\/](react|react-dom|react-router|react-router-dom|scheduler|cookie|set-cookie-parser)[\\/]/,
            },
            {
              name: 'vendor-3d',
              test: /[\\/]node_modules[\\/](three|@react-three|three-stdlib|@monogrid|troika-[^/\\]+|camera-controls|maath|meshline|stats-gl)[\\/]/,
            },
            { name: 'vendor-state', test: /[\\/]node_modules[\\/]zustand[\\/]/ },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'tests-chromium/**', 'tests-window/**'],
    setupFiles: ['./test-setup.ts'],
    // Files share a worker's jsdom window and the loaded libraries; test-setup.ts starts each file
    // from a fresh app state. Threads start faster than processes.
    pool: 'threads',
    isolate: false,
    // The limits only catch a test that hangs: run at a lower priority beside the browser suites, a
    // page test may take many seconds on a small machine, and so may starting a file's cloud double.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
