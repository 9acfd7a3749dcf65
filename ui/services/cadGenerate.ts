// The parametric CAD run: "cad_generate" through the bridge client, its completion read into the
// CAD result without inventing figures.
import { numberOr, textOr } from './bridgeResult';
import { runSidecar, type SidecarProgressCallback } from './sidecar';

export interface CadFacts {
  bbox?: { size?: number[] };
  face_count?: number;
  solid_count?: number;
  volume?: number;
}

export interface CadResult {
  /** The STEP file; empty when the bridge named none. */
  outputPath: string;
  fileSize: number;
  /** The derived files by extension ("glb", "stl"). */
  secondary: { glb?: string; stl?: string };
  facts: CadFacts;
  /** The script the engine ran, else the one sent. */
  source: string;
  /** The engine that made the part; "mock" for a simulated one, null when the bridge named none. */
  engine: string | null;
}

const objectOr = <T>(value: unknown): T =>
  (value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {}) as T;

/** A CAD result from a "complete" event; `sentSource` stands in for a script the bridge did not echo. */
export function cadResultOf(done: Record<string, unknown>, sentSource?: string): CadResult {
  return {
    outputPath: textOr(done.output_path) ?? '',
    fileSize: numberOr(done.file_size) ?? 0,
    secondary: objectOr(done.secondary),
    facts: objectOr(done.facts),
    source: textOr(done.source) ?? sentSource ?? '',
    engine: textOr(done.engine),
  };
}

export const CAD_ACTION = 'cad_generate';

/**
 * The request of a part from a template (`template` with `params`) or a script (`source`). Keys not
 * given stay out of it; `params` defaults to {} and `exports` to ["stl", "glb"].
 */
export function cadGenerateRequest(
  template: string | undefined,
  params: Record<string, unknown> | undefined,
  source: string | undefined,
  output: string | undefined,
  outputDir: string | undefined,
  exports: string[] | undefined,
): Record<string, unknown> {
  const request: Record<string, unknown> = { params: params ?? {}, exports: exports ?? ['stl', 'glb'] };
  if (template !== undefined) request.template = template;
  if (source !== undefined) request.source = source;
  if (output !== undefined) request.output = output;
  if (outputDir !== undefined) request.outputDir = outputDir;
  return request;
}

/** Builds a part through the bridge: the request of `cadGenerateRequest`, the answer read by `cadResultOf`. */
export async function runCadGenerate(
  template: string | undefined,
  params: Record<string, unknown> | undefined,
  source: string | undefined,
  output: string | undefined,
  outputDir: string | undefined,
  exports: string[] | undefined,
  onProgress?: SidecarProgressCallback,
): Promise<CadResult> {
  const request = cadGenerateRequest(template, params, source, output, outputDir, exports);
  const { data } = await runSidecar({ action: CAD_ACTION, params: request }, onProgress);
  return cadResultOf(data, source);
}
