// @vitest-environment node
// The import rules of .dependency-cruiser.cjs, run on a small tree of their own with wrong-way imports.
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { cruise, type IForbiddenRuleType } from 'dependency-cruiser';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const { forbidden } = createRequire(import.meta.url)('./.dependency-cruiser.cjs') as {
  forbidden: IForbiddenRuleType[];
};

// Each file's imports. The wrong-way ones: a service using a store (which also closes a circle),
// a component using a page, a page using the frame (any part of it), product code using a test double,
// the frame loading a page up front; two stores import each other. A test may reach up and use test
// doubles.
const TREE: Record<string, string[]> = {
  'platform/core.ts': [],
  'services/host.ts': ['../platform/core'],
  'services/api.ts': ['../platform/core', '../stores/auth'],
  'stores/auth.ts': ['../services/api', '../services/host', '../test-support/fake'],
  'stores/orders.ts': ['./tasks'],
  'stores/tasks.ts': ['./orders'],
  'stores/auth.test.ts': ['./auth', '../pages/Other', '../test-support/fake'],
  'components/Widget.tsx': ['../stores/auth', '../pages/Other'],
  'pages/Other.tsx': [],
  'components/legal/Modal.tsx': ['../../services/legal'],
  'services/legal.ts': [],
  'pages/Page.tsx': ['../components/Widget', '../components/legal/Modal', '../services/legal', '../shell/Sidebar'],
  'pages/group/Login.tsx': ['../../shell/legal/Modal', '../../shell/ToastContainer'],
  'shell/App.tsx': ['./Sidebar', 'lazy:../pages/Page', 'lazy:../pages/group/Login', '../pages/Other'],
  'shell/Sidebar.tsx': ['../stores/auth'],
  'shell/ToastContainer.tsx': ['../services/host'],
  'shell/legal/Modal.tsx': ['../../components/Widget', '../Sidebar'],
  'test-support/fake.ts': ['../services/host'],
};

let root: string;

beforeAll(() => {
  root = mkdtempSync(path.join(tmpdir(), 'import-rules-'));
  for (const [file, imports] of Object.entries(TREE)) {
    mkdirSync(path.join(root, path.dirname(file)), { recursive: true });
    const lines = imports.map((spec, i) =>
      spec.startsWith('lazy:') ? `void import('${spec.slice(5)}');` : `import * as m${i} from '${spec}';\nvoid m${i};`,
    );
    writeFileSync(path.join(root, file), lines.join('\n') + '\nexport const here = 1;\n');
  }
});

afterAll(() => rmSync(root, { recursive: true, force: true }));

async function violations(): Promise<string[]> {
  const result = await cruise(['.'], {
    baseDir: root,
    validate: true,
    ruleSet: { forbidden },
    tsPreCompilationDeps: true,
    enhancedResolveOptions: { extensions: ['.ts', '.tsx'] },
  });
  if (typeof result.output === 'string') throw new Error('dependency-cruiser answered with text');
  return result.output.summary.violations.map((v) => `${v.rule.name}: ${v.from} → ${v.to}`).sort();
}

describe('import rules', () => {
  it('name each wrong-way import, the circle and the test double in product code, and nothing else', async () => {
    expect(await violations()).toEqual([
      'components-not-upward: components/Widget.tsx → pages/Other.tsx',
      'no-circular: services/api.ts → stores/auth.ts',
      'no-circular: stores/orders.ts → stores/tasks.ts',
      'pages-load-lazily: shell/App.tsx → pages/Other.tsx',
      'pages-not-upward: pages/Page.tsx → shell/Sidebar.tsx',
      'pages-not-upward: pages/group/Login.tsx → shell/ToastContainer.tsx',
      'pages-not-upward: pages/group/Login.tsx → shell/legal/Modal.tsx',
      'services-not-upward: services/api.ts → stores/auth.ts',
      'test-support-only-in-tests: stores/auth.ts → test-support/fake.ts',
    ]);
  });
});
