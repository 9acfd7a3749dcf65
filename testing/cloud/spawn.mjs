// Runs the double as a child process on a free port, for test runners that cannot import it directly.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

// Test runners that transform modules may hand out a non-file URL here; its path is still the file's.
const here = new URL('./server.mjs', import.meta.url);
const SERVER = here.protocol === 'file:' ? fileURLToPath(here) : decodeURIComponent(here.pathname).replace(/^\/@fs/, '');

/** Resolves with {url, filesUrl, control(method, path, body), stop()} once the double listens. */
export function spawnCloud({ smsCode, corsOrigins = [], timeoutMs = 10_000 } = {}) {
  const child = spawn(process.execPath, [SERVER], {
    env: { ...process.env, CLOUD_PORT: '0', CLOUD_FILES_PORT: '0', CLOUD_SMS_CODE: smsCode ?? '', CLOUD_CORS_ORIGINS: corsOrigins.join(',') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error('the cloud double did not start'));
    }, timeoutMs);
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/\S+) \(files on (http:\/\/[^)\s]+)\)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.stdout.removeAllListeners('data');
      child.stdout.resume();
      const [, url, filesUrl] = m;
      resolve({
        url,
        filesUrl,
        async control(method, path, body) {
          const res = await fetch(url + '/__control/' + path, {
            method,
            headers: { 'Content-Type': 'application/json' },
            body: body === undefined ? undefined : JSON.stringify(body),
          });
          return (await res.json()).data;
        },
        stop() {
          return new Promise((r) => {
            if (child.exitCode !== null) return r();
            child.once('exit', () => r());
            child.kill('SIGTERM');
          });
        },
      });
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the cloud double exited with ${code}`));
    });
  });
}
