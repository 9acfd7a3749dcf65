import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { readSecretKey, signText } from '../../testing/cloud/lib/minisign.mjs';
import { appForTests, buildDir, collectEvents, invokeInPage } from './harness.mjs';

// A loopback file host for the engine package: a plain executable signed with the build's update
// key, the same bytes without a signature, and a missing path.
const engine = Buffer.from('#!/bin/sh\necho cad engine\n');
const signature = signText(readSecretKey(path.join(buildDir, 'update-key', 'minisign.key')), engine, 'timestamp:1');
let server;
let base;

const app = appForTests({
  setup: async () => {
    server = http.createServer((req, res) => {
      if (req.url === '/cad_engine_bridge' || req.url === '/unsigned/cad_engine_bridge') {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': engine.length });
        res.end(engine);
      } else if (req.url === '/cad_engine_bridge.minisig') {
        res.writeHead(200, { 'content-type': 'text/plain' });
        res.end(signature);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  },
  teardown: () => server?.close(),
});
const { profile } = app;

test('converter status answers from the page with every key', async () => {
  const r = await invokeInPage(app.driver, 'get_converter_status');
  assert.equal(r.ok, true);
  // Key order as the page sees it (the WebDriver transport may reorder objects).
  const keys = await app.driver.executeAsyncScript(
    `const done = arguments[0];
     window.__CORVELA_INTERNALS__.invoke('get_converter_status', {}).then((v) => done(JSON.stringify(Object.keys(v))));`,
  );
  assert.deepEqual(JSON.parse(keys), [
    'bridge_script_available',
    'cad_engine_available',
    'cad_engine_path',
    'dev_mode_ready',
    'prod_mode_ready',
    'python_available',
    'sidecar_available',
    'slicer_available',
    'slicers',
  ]);
  assert.equal(r.value.cad_engine_available, false);
  assert.deepEqual(Object.keys(r.value.slicers), ['bambu', 'orca', 'prusa']);
});

test('a missing package is refused with the status text', async () => {
  const r = await invokeInPage(app.driver, 'download_cad_engine', { url: `${base}/missing.bin` });
  assert.deepEqual(r, { ok: false, error: '下载失败，HTTP 状态: 404 Not Found' });
});

test('an engine without a signature beside it is refused and nothing is installed', async () => {
  const r = await invokeInPage(app.driver, 'download_cad_engine', { url: `${base}/unsigned/cad_engine_bridge` });
  assert.deepEqual(r, { ok: false, error: '引擎包签名校验失败，已拒绝安装' });
  const status = await invokeInPage(app.driver, 'get_converter_status');
  assert.equal(status.value.cad_engine_available, false);
});

test('the engine downloads with progress events and is then detected', async () => {
  const {
    answer: result,
    payloads: phases,
    error,
  } = await collectEvents(app.driver, {
    event: 'cad-engine-download-progress',
    command: 'download_cad_engine',
    args: { url: `${base}/cad_engine_bridge` },
    settleMs: 100,
  });
  const r = { result, phases, error };
  assert.equal(r.error, undefined);
  const installed = path.join(profile.env.XDG_DATA_HOME, 'com.corvela.halvard', 'engines', 'cad_engine_bridge');
  assert.deepEqual(r.result, {
    path: installed,
    sha256: createHash('sha256').update(engine).digest('hex'),
    size: engine.length,
    success: true,
  });
  assert.ok(existsSync(installed));
  assert.ok(statSync(installed).mode & 0o100, 'the engine is executable');
  const last = r.phases.slice(-2);
  assert.deepEqual(last, [
    { percent: 100, phase: 'extracting' },
    { path: installed, percent: 100, phase: 'done' },
  ]);
  const status = await invokeInPage(app.driver, 'get_converter_status');
  assert.equal(status.value.cad_engine_available, true);
  assert.equal(status.value.cad_engine_path, installed);
});
