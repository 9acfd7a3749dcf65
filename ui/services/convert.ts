/**
 * The page's link to the host's conversion queue: start a conversion, cancel it, follow its
 * "convert-progress" events, and the class of an error code that decides the error card's colour.
 */
import { invoke } from '../platform/core';
import { startWatchedTask, withLocalInput, type SidecarEvent, type WatchedTask } from './sidecar';

export const CONVERT_EVENT = 'convert-progress';

/** The parameters the bridge gets for a conversion, exactly as the page builds them. */
export interface ConvertParams {
  input: string;
  target_ratio: number;
  print3d: boolean;
  export_step: boolean;
  /** The folder the outputs go to; beside the model when absent. */
  output_dir?: string;
}

export interface ConvertStartOptions {
  pythonPath?: string | null;
  bridgeScript?: string | null;
}

export type ConvertErrorSeverity = 'recoverable' | 'warning' | 'critical';

const RECOVERABLE = new Set([
  'FILE_NOT_FOUND',
  'INVALID_PARAMS',
  'PYTHON_NOT_FOUND',
  'BRIDGE_NOT_FOUND',
  'CONCURRENCY_LIMIT',
]);
const WARNING = new Set(['QUALITY_DEGRADED', 'NON_WATERTIGHT', 'HIGH_REDUCTION']);

export function convertErrorSeverity(code: string | null | undefined): ConvertErrorSeverity {
  if (code && RECOVERABLE.has(code)) return 'recoverable';
  if (code && WARNING.has(code)) return 'warning';
  return 'critical';
}

/**
 * Starts a conversion; resolves to its task id, rejects with the host's text. The host's own
 * environment chooses the bridge, and no time-out is sent, so every conversion gets the host's 600 s.
 */
export function startModelConvert(params: ConvertParams, options: ConvertStartOptions = {}): Promise<string> {
  return invoke<string>('start_model_convert', {
    params,
    useDevMode: null,
    pythonPath: options.pythonPath ?? null,
    bridgeScript: options.bridgeScript ?? null,
  });
}

export async function cancelModelConvert(taskId: string): Promise<void> {
  await invoke('cancel_model_convert', { taskId });
}

/**
 * Starts a conversion already subscribed, so that no event of a fast bridge is lost; a web-address
 * input is downloaded first (see `withLocalInput`).
 */
export async function startWatchedConvert(
  params: ConvertParams,
  onEvent: (event: SidecarEvent) => void,
): Promise<WatchedTask> {
  const local = await withLocalInput(params, onEvent);
  return startWatchedTask(CONVERT_EVENT, () => startModelConvert(local), onEvent);
}
