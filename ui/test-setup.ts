import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { startFreshFile } from './test-support/freshFile';
import { guardConnections } from './test-support/netGuard';

// findBy… and waitFor give up after this long. A second is plenty on a quiet machine, but beside
// the browser suites a lazily loaded page can take several; the limit only tells a hang.
configure({ asyncUtilTimeout: 5_000 });

guardConnections();
startFreshFile();

afterEach(() => cleanup());
