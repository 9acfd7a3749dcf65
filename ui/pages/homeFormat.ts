// The dashboard's texts that depend on the clock, the user or the host: greeting, date line, badge letter, engine footer.
import type { ConverterStatus } from '../services/engines';

/** Upper bounds (exclusive) of the local hour for each greeting; the night wraps round midnight. */
const GREETINGS: [number, string][] = [
  [6, '夜深了'],
  [9, '早上好'],
  [12, '上午好'],
  [14, '中午好'],
  [18, '下午好'],
  [22, '晚上好'],
  [24, '夜深了'],
];

export function greetingFor(hour: number): string {
  return GREETINGS.find(([end]) => hour < end)?.[1] ?? '夜深了';
}

export function dateLine(now: Date): string {
  return `${now.getFullYear()}年${now.getMonth() + 1}月${now.getDate()}日 · Corvela 3D 创作工作台`;
}

export function badgeLetter(nickname: string | null | undefined): string {
  return nickname ? Array.from(nickname)[0] : 'U';
}

export function greetingHeading(hour: number, nickname: string | null | undefined): string {
  return `${greetingFor(hour)}，${nickname || '创作者'}`;
}

export type EngineFooter = { text: string; tone: 'grey' | 'green' | 'red' };

/**
 * The footer's engine line. `status` is undefined while the host's detection runs and null when it
 * failed; either the packaged bridge or a development checkout of it counts as a working engine.
 */
export function engineFooter(inHost: boolean, status: ConverterStatus | null | undefined): EngineFooter {
  if (!inHost) return { text: '浏览器预览：本地引擎不可用', tone: 'red' };
  if (status === undefined) return { text: '检测中…', tone: 'grey' };
  const ready = !!status && (status.sidecar_available === true || status.dev_mode_ready === true);
  return ready ? { text: '本地引擎就绪', tone: 'green' } : { text: '本地引擎不可用', tone: 'red' };
}
