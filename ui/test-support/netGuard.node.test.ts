// @vitest-environment node
// In Node's own environment: the file reaches only the servers it started (see netGuardCases.ts).
import { connectionGuardCases } from './netGuardCases';

connectionGuardCases();
