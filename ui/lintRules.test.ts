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

const MESSAGE_CAST = `export const text = (e: unknown) => (e as Error)?.message || '加载失败';\n`;
const CODE_CAST = `export const signedOut = (e: unknown) => (e as { code?: string })?.code === 'UNAUTHORIZED';\n`;
const ANGLE_CAST = `export const code = (e: unknown) => (<{ code: string }>e).code;\n`;
const NON_NULL_CAST = `export const text = (e: unknown) => (e as Error | null)!.message;\n`;
const SHARED_CODE = `import { codeOf } from '../services/errors';\n\nexport const signedOut = (e: unknown) => codeOf(e) === 'UNAUTHORIZED';\n`;
const EVENT_FIELD = `export const text = (event: { message?: string }) => event.message ?? '';\n`;

describe("a failure's text or code read off a cast", () => {
  it.each([
    ['a message cast with its own fallback', 'stores/useThing.ts', MESSAGE_CAST, ['no-restricted-syntax']],
    ['a code cast', 'stores/printing/useThing.ts', CODE_CAST, ['no-restricted-syntax']],
    ['a code cast in a page', 'pages/printing/ThingPage.tsx', CODE_CAST, ['no-restricted-syntax']],
    ['a code cast in a test', 'stores/useThing.test.ts', CODE_CAST, ['no-restricted-syntax']],
    ['an angle-bracket cast', 'services/thing.ts', ANGLE_CAST, ['no-restricted-syntax']],
    ['a cast made non-null', 'services/thing.ts', NON_NULL_CAST, ['no-restricted-syntax']],
    ['the errors module itself', 'services/errors.ts', CODE_CAST, []],
    ['codeOf', 'stores/useThing.ts', SHARED_CODE, []],
    ["a typed record's own field", 'stores/useThing.ts', EVENT_FIELD, []],
  ])('%s', async (_case, file, text, findings) => {
    expect(await ruleFindings(file, text)).toEqual(findings);
  });
});

describe("a real-window file's own start hooks and doubles", () => {
  const hook = (name: string) =>
    `import { ${name}, test } from 'node:test';\n\n${name}(() => {});\ntest('t', () => {});\n`;
  const ownDouble = `import { startCloud } from '../../testing/cloud/server.mjs';\n\nexport const start = () => startCloud({ port: 8787 });\n`;
  const doubleParts = `import { DEFAULT_CORS_ORIGINS } from '../../testing/cloud/server.mjs';\n\nexport const origins = DEFAULT_CORS_ORIGINS;\n`;
  it.each([
    ['a top-level before beside the app', 'tests-window/thing.test.mjs', hook('before'), ['no-restricted-imports']],
    ['a top-level after beside the app', 'tests-window/thing.test.mjs', hook('after'), ['no-restricted-imports']],
    ['a helper module of the folder', 'tests-window/thingSession.mjs', hook('before'), ['no-restricted-imports']],
    ['the harness itself', 'tests-window/harness.mjs', hook('before'), []],
    ['a page file in Chromium', 'tests-chromium/thing.test.mjs', hook('before'), []],
    ['hooks around each test', 'tests-window/thing.test.mjs', hook('beforeEach'), []],
    ['a double of its own in a file', 'tests-window/thing.test.mjs', ownDouble, ['no-restricted-imports']],
    ['a double of its own in a helper', 'tests-window/thingSession.mjs', ownDouble, ['no-restricted-imports']],
    ["the harness's file double", 'tests-window/harness.mjs', ownDouble, []],
    ["the double's other exports", 'tests-window/thing.test.mjs', doubleParts, []],
  ])('%s', async (_case, file, text, findings) => {
    expect(await ruleFindings(file, text)).toEqual(findings);
  });
});

describe('a failure drawn outside the alert box', () => {
  const alertOn = (tag: string) =>
    `export const Failure = ({ text }: { text: string }) => (\n  <${tag} role="alert">{text}</${tag}>\n);\n`;
  const ALERT_EXPRESSION = `export const Failure = () => <p role={'alert'}>x</p>;\n`;
  const ANOTHER_ROLE = `export const Row = () => <div role="status">x</div>;\n`;
  const THROUGH_THE_BOX = `import { AlertBox } from '../../components/ui/AlertBox';\n\nexport const Failure = () => <AlertBox testId="tool-error">x</AlertBox>;\n`;
  it.each([
    ['role="alert" on a page', 'pages/modeling/ThingPage.tsx', alertOn('div'), ['kit/alert-box']],
    ['role="alert" in a shared component', 'components/tool/Thing.tsx', alertOn('p'), ['kit/alert-box']],
    ['role written as an expression', 'pages/ThingPage.tsx', ALERT_EXPRESSION, ['kit/alert-box']],
    ['the alert box itself', 'components/ui/AlertBox.tsx', alertOn('div'), []],
    ['the crash screen', 'shell/ErrorBoundary.tsx', alertOn('div'), []],
    ['another role on a page', 'pages/modeling/ThingPage.tsx', ANOTHER_ROLE, []],
    ['a page drawing the alert box', 'pages/modeling/ThingPage.tsx', THROUGH_THE_BOX, []],
  ])('%s', async (_case, file, text, findings) => {
    expect(await ruleFindings(file, text)).toEqual(findings);
  });
});
