// Start-up and idle memory of the app against a bare WebKitGTK view serving the same assets.
//   xvfb-run -a node bench/startup/startup.mjs <build dir> [runs]
// Prints, per program, the median time from process start to the page's first command and the
// resident memory of its process tree (host + web processes) after 5 s idle, then the ratios.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { treeRssKiB } from '../common/processTree.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const runs = Number(process.argv[3] ?? 5);

function once(binary, args) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'corvela-bench-'));
  const env = { ...process.env, XDG_DATA_HOME: dir, XDG_CONFIG_HOME: dir, XDG_CACHE_HOME: dir, BARE_VIEW_DATA: dir };
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(binary, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let firstMs;
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${binary}: no first command within 30 s`));
    }, 30000);
    child.stderr.on('data', (d) => {
      if (firstMs === undefined && String(d).includes('corvela-bench: first-command')) {
        firstMs = Number(process.hrtime.bigint() - t0) / 1e6;
        setTimeout(() => {
          const rss = treeRssKiB(child.pid);
          clearTimeout(timer);
          child.kill('SIGTERM');
          child.on('exit', () => {
            rmSync(dir, { recursive: true, force: true });
            resolve({ firstMs, rssMiB: rss / 1024 });
          });
        }, 5000);
      }
    });
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(name, binary, args) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await once(binary, args));
  const r = { name, firstMs: median(results.map((x) => x.firstMs)), rssMiB: median(results.map((x) => x.rssMiB)) };
  console.log(`${name.padEnd(10)} first command ${r.firstMs.toFixed(0).padStart(6)} ms   idle RSS ${r.rssMiB.toFixed(1).padStart(7)} MiB`);
  return r;
}

const app = await measure('corvela', path.join(build, 'corvela'), ['--bench-first-command']);
const floor = await measure('bare view', path.join(build, 'bench', 'bare_view'), []);
console.log(`ratio app/floor: start-up ${(app.firstMs / floor.firstMs).toFixed(2)}x, idle memory ${(app.rssMiB / floor.rssMiB).toFixed(2)}x`);
