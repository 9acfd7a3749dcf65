// @vitest-environment node
// The UI's own ESLint rules, run on small fixtures through eslint.config.js.
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const eslint = new ESLint({ cwd: import.meta.dirname });

async function ruleFindings(file: string, text: string): Promise<string[]> {
  const [result] = await eslint.lintText(text, { filePath: file });
  return result.messages.map((m) => m.ruleId ?? m.message);
}

const LOCAL_HELPER = `export const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));\n`;
const LOCAL_WRAPPER = `export function asError(e: unknown): Error {\n  return e instanceof Error ? e : new Error(String(e));\n}\n`;
const SHARED_READER = `import { messageOr } from '../services/errors';\n\nexport const text = (e: unknown) => messageOr(e, '失败');\n`;

describe('reading a thrown value', () => {
  it.each([
    ['a local message helper in a store', 'stores/useThing.ts', LOCAL_HELPER, ['no-restricted-syntax']],
    ['a local message helper in a page', 'pages/modeling/ThingPage.tsx', LOCAL_HELPER, ['no-restricted-syntax']],
    ['a local error wrapper in a service', 'services/thing.ts', LOCAL_WRAPPER, ['no-restricted-syntax']],
    ['the errors module itself', 'services/errors.ts', LOCAL_WRAPPER, []],
    ['a store using the errors module', 'stores/useThing.ts', SHARED_READER, []],
  ])('%s', async (_case, file, text, findings) => {
    expect(await ruleFindings(file, text)).toEqual(findings);
  });
});

describe("a real-window file's own start hooks", () => {
  const hook = (name: string) =>
    `import { ${name}, test } from 'node:test';\n\n${name}(() => {});\ntest('t', () => {});\n`;
  it.each([
    ['a top-level before beside the app', 'tests-window/thing.test.mjs', hook('before'), ['no-restricted-imports']],
    ['a top-level after beside the app', 'tests-window/thing.test.mjs', hook('after'), ['no-restricted-imports']],
    ['a helper module of the folder', 'tests-window/thingSession.mjs', hook('before'), ['no-restricted-imports']],
    ['the harness itself', 'tests-window/harness.mjs', hook('before'), []],
    ['a page file in Chromium', 'tests-chromium/thing.test.mjs', hook('before'), []],
    ['hooks around each test', 'tests-window/thing.test.mjs', hook('beforeEach'), []],
  ])('%s', async (_case, file, text, findings) => {
    expect(await ruleFindings(file, text)).toEqual(findings);
  });
});
