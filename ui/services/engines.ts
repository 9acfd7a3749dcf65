/** The local engines as the host finds them, and the CAD engine package's download. */
import { hasHost, invoke, listen } from '../platform/core';

export interface ConverterStatus {
  cad_engine_available: boolean;
  cad_engine_path?: string | null;
  slicer_available: boolean;
  slicers?: { orca: boolean; prusa: boolean; bambu: boolean } | null;
  /** The packaged geometry program was found beside the host. */
  sidecar_available?: boolean;
  /** A development build runs the geometry program from its source tree instead. */
  dev_mode_ready?: boolean;
}

export interface EngineDownloadProgress {
  phase: string;
  percent?: number;
}

/** The host's detection; null when it fails or outside the desktop shell. */
export async function getConverterStatus(): Promise<ConverterStatus | null> {
  if (!hasHost()) return null;
  try {
    return await invoke<ConverterStatus>('get_converter_status');
  } catch {
    return null;
  }
}

/**
 * Downloads and installs the engine package from `url`, reporting progress until it ends.
 * Rejects with the host's text.
 */
export async function downloadCadEngine(url: string, onProgress: (p: EngineDownloadProgress) => void): Promise<void> {
  const unlisten = await listen<EngineDownloadProgress>('cad-engine-download-progress', (e) => onProgress(e.payload));
  try {
    await invoke('download_cad_engine', { url });
  } finally {
    await unlisten().catch(() => undefined);
  }
}
