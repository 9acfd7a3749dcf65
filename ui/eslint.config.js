// ESLint for the UI: the recommended JavaScript and TypeScript rules and the rules of hooks; a
// disable comment that silences nothing is itself a finding.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The fields of a failure read off a cast, and the casts (`e as T`, `<T>e`).
const FAILURE_FIELDS = '/^(message|code)$/';
const CAST = '/^(TSAsExpression|TSTypeAssertion)$/';

/** Finds a literal role="alert" written on an element. */
const alertBoxRule = {
  meta: { type: 'problem', messages: { alert: 'Draw a failure with AlertBox (components/ui/AlertBox.tsx).' } },
  create(context) {
    return {
      JSXAttribute(node) {
        if (node.name.name !== 'role' || !node.value) return;
        const value =
          node.value.type === 'Literal'
            ? node.value.value
            : node.value.type === 'JSXExpressionContainer' && node.value.expression.type === 'Literal'
              ? node.value.expression.value
              : null;
        if (value === 'alert') context.report({ node, messageId: 'alert' });
      },
    };
  },
};

export default tseslint.config(
  { ignores: ['dist/', 'public/', 'test-results/'] },
  { linterOptions: { reportUnusedDisableDirectives: 'error' } },
  js.configs.recommended,
  tseslint.configs.recommended,
  // Leaving a field out by destructuring the rest is how a copy without it is made.
  { rules: { '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }] } },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: { ...globals.browser, __BASE_URL__: 'readonly' } },
  },
  {
    files: ['**/*.{js,mjs}', 'test-support/**', '**/*.test.{ts,tsx}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  // A thrown value's text has one reader, services/errors.ts; a local copy drifts from it.
  {
    files: ['**/*.{ts,tsx}'],
    ignores: ['services/errors.ts'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: "ConditionalExpression[test.operator='instanceof'][test.right.name='Error']",
          message: 'Read a thrown value through services/errors.ts (messageOf, messageOr, asError).',
        },
        // A cast claims a shape nobody checked: `(e as Error)?.message || 'x'` reads a text rejection
        // as nothing, `(e as { code?: string }).code` reads whatever is there.
        {
          selector: `MemberExpression[property.name=${FAILURE_FIELDS}][object.type=${CAST}]`,
          message: "Read a failure's text or code through services/errors.ts (messageOf, messageOr, codeOf).",
        },
        {
          selector: `MemberExpression[property.name=${FAILURE_FIELDS}][object.type='TSNonNullExpression'][object.expression.type=${CAST}]`,
          message: "Read a failure's text or code through services/errors.ts (messageOf, messageOr, codeOf).",
        },
      ],
    },
  },
  // A failure is announced through the kit's AlertBox, one look and one test id for every page; the
  // crash screen draws its own, since it stands in for a frame that may be gone.
  {
    files: ['**/*.tsx'],
    ignores: ['components/ui/AlertBox.tsx', 'shell/ErrorBoundary.tsx'],
    plugins: { kit: { rules: { 'alert-box': alertBoxRule } } },
    rules: { 'kit/alert-box': 'error' },
  },
  // A real-window file's window manager, doubles and sign-in start in appForTests' setup: Node starts
  // a file's top-level `before` hooks without awaiting one another, so one of the file's own would race
  // the app's start. Its cloud double is the file's one (cloudForTests): a double closed and another
  // started on the same port leaves Node's pooled connections on the closed one.
  {
    files: ['tests-window/**'],
    ignores: ['tests-window/harness.mjs'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          paths: [
            {
              name: 'node:test',
              importNames: ['before', 'after'],
              message: "Start and stop what the file needs in appForTests' setup and teardown (harness.mjs).",
            },
            {
              name: '../../testing/cloud/server.mjs',
              importNames: ['startCloud'],
              message: "Hand each suite's app the file's one double (cloudForTests in harness.mjs).",
            },
          ],
        },
      ],
    },
  },
  {
    files: ['**/*.cjs'],
    languageOptions: { sourceType: 'commonjs', globals: globals.node },
  },
);
