// The UI's import directions: pages → components → stores → services → platform, the frame in
// shell/ above them all, no circular imports, and test doubles kept out of the product.

const LAYERS = ['platform', 'services', 'stores', 'components', 'pages'];

// Tests may set up the layers above the one they test (a service test signs in through the auth store).
const TESTS = '\\.test\\.tsx?$';

const upward = LAYERS.map((layer, i) => ({
  name: `${layer}-not-upward`,
  comment: `${layer}/ imports only ${LAYERS.slice(0, i + 1)
    .reverse()
    .join(', ')}`,
  severity: 'error',
  from: { path: `^${layer}/`, pathNot: TESTS },
  to: { path: `^(${[...LAYERS.slice(i + 1), 'shell'].join('|')})/` },
}));

module.exports = {
  forbidden: [
    ...upward,
    {
      name: 'pages-load-lazily',
      comment: 'the frame fetches each page on its first visit; only the login page comes with the frame',
      severity: 'error',
      from: { path: '^shell/', pathNot: TESTS },
      to: { path: '^pages/', pathNot: '^pages/LoginPage\\.tsx$', dependencyTypesNot: ['dynamic-import'] },
    },
    {
      name: 'no-circular',
      comment: 'a circle of imports has no bottom to read from',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'test-support-only-in-tests',
      comment: 'test doubles never ship',
      severity: 'error',
      from: { pathNot: [TESTS, '^test-support/', '^tests-(chromium|window)/', '^test-setup\\.ts$'] },
      to: { path: '^test-support/' },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^(node_modules|dist|public|tests-chromium|tests-window)/' },
    // Type-only imports count: a type from a higher layer ties the lower one to it all the same.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs'] },
  },
};
