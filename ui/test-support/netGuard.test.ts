// In jsdom: the file reaches only the servers it started (see netGuardCases.ts).
import { connectionGuardCases } from './netGuardCases';

connectionGuardCases();
