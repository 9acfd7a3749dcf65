// The stand-in host itself: it answers what it plays, does nothing for the commands that have nothing
// to do in a headless page, and refuses any other command with the real host's text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium } from './chromium.mjs';
import { DO_NOTHING, installScriptedHost } from './scriptedHost.mjs';

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

test('each command is answered, done nothing with, or refused as the host refuses it', async () => {
  const context = await browser.newContext();
  const host = await installScriptedHost(context);
  try {
    const page = await context.newPage();
    await page.goto('data:text/html,<p>host</p>');
    const invoke = (cmd, args) =>
      page.evaluate(
        ([c, a]) =>
          window.__CORVELA_INTERNALS__.invoke(c, a).then(
            (value) => ({ value }),
            (error) => ({ error }),
          ),
        [cmd, args],
      );
    const cases = [
      ['a command it plays', 'has_printer_access_code', { serial: 'S1' }, { value: false }],
      ['a command it lacks', 'get_cache_usage', {}, { error: 'Command get_cache_usage not found' }],
      ['a made-up command', 'no_such_command', {}, { error: 'Command no_such_command not found' }],
      ...[...DO_NOTHING].map((cmd) => [`nothing to do: ${cmd}`, cmd, {}, { value: null }]),
    ];
    for (const [name, cmd, args, expected] of cases) assert.deepEqual(await invoke(cmd, args), expected, name);
  } finally {
    await context.close();
    await host.stop();
  }
});
