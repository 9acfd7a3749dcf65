/** Tagged console loggers; debug and info lines show only while localStorage "__debug_log" is "1". */

export interface Logger {
  debug(...values: unknown[]): void;
  info(...values: unknown[]): void;
  warn(...values: unknown[]): void;
  error(...values: unknown[]): void;
}

function debugEnabled(): boolean {
  try {
    return globalThis.localStorage?.getItem('__debug_log') === '1';
  } catch {
    return false;
  }
}

export function createLogger(tag: string): Logger {
  const prefix = tag ? [`[${tag}]`] : [];
  return {
    debug: (...values) => {
      if (debugEnabled()) console.debug(...prefix, ...values);
    },
    info: (...values) => {
      if (debugEnabled()) console.log(...prefix, ...values);
    },
    warn: (...values) => console.warn(...prefix, ...values),
    error: (...values) => console.error(...prefix, ...values),
  };
}
