// Resident memory and CPU time of a process and all its descendants (host + web processes), read from /proc.
import { readFileSync, readdirSync } from 'node:fs';

function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(entry));
    } catch {
      // the process ended while we looked
    }
  }
  return out;
}

/** The processes descended from `pid`, children first. */
export function descendantsOf(pid) {
  const out = [];
  const stack = childrenOf(pid);
  while (stack.length) {
    const p = stack.shift();
    out.push(p);
    stack.push(...childrenOf(p));
  }
  return out;
}

/** KiB resident in `pid` and its descendants. */
export function treeRssKiB(pid) {
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {
      // the process ended while we looked
    }
    stack.push(...childrenOf(p));
  }
  return total;
}

const TICKS_PER_SECOND = 100;

/**
 * CPU seconds (user and system) spent so far by the running descendants of `pid`, and by `pid`
 * itself unless `descendantsOnly`.
 */
export function treeCpuSeconds(pid, { descendantsOnly = false } = {}) {
  let ticks = 0;
  const stack = descendantsOnly ? childrenOf(pid) : [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // the process ended while we looked
    }
    stack.push(...childrenOf(p));
  }
  return ticks / TICKS_PER_SECOND;
}

/**
 * Waits until the descendants of `pid` use less than `share` of one CPU over a stretch of
 * `stretchMs`, or until `timeoutMs` have gone by; resolves with whether they went quiet.
 */
export async function waitUntilQuiet(pid, { share = 0.1, stretchMs = 500, timeoutMs = 15_000 } = {}) {
  const end = Date.now() + timeoutMs;
  const cpu = () => treeCpuSeconds(pid, { descendantsOnly: true });
  let before = cpu();
  while (Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, stretchMs));
    const now = cpu();
    if (now - before < (share * stretchMs) / 1000) return true;
    before = now;
  }
  return false;
}
