// Builds the app once for a whole run of the page tests: `node tests-chromium/build-app.mjs <outDir>`, then run
// them with CORVELA_E2E_DIST=<outDir>. Without it each test file builds its own copy.
import { buildApp } from './harness.mjs';

await buildApp(process.argv[2]);
