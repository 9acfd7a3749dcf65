// Names of the files the local model tools write: derived from the input's name, never the input itself.

/** The last segment of a path or a web address's path (a query or fragment is not part of it). */
export function lastSegment(location: string): string {
  let path = location;
  if (/^https?:\/\//i.test(location)) {
    try {
      path = decodeURIComponent(new URL(location).pathname);
    } catch {
      path = location.split(/[?#]/)[0];
    }
  }
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/**
 * The name a tool's output and its library record are named after: the last segment without its
 * last extension, "model" when that leaves nothing. Only the last segment loses a dotted tail, so
 * a folder such as "v1.2" never cuts a name short.
 */
export function modelBaseName(location: string): string {
  const segment = lastSegment(location);
  const dot = segment.lastIndexOf('.');
  const name = dot < 0 ? segment : segment.slice(0, dot);
  return name || 'model';
}

/** The lower-case extension of the last segment ("" when it has none). */
export function modelExtension(location: string): string {
  const segment = lastSegment(location);
  const dot = segment.lastIndexOf('.');
  return dot < 0 ? '' : segment.slice(dot + 1).toLowerCase();
}

/** Whether two paths name one file, as a case-blind file system would read them. */
export const samePath = (a: string, b: string) =>
  a.replace(/\\/g, '/').toLowerCase() === b.replace(/\\/g, '/').toLowerCase();

const outputDir = (input: string, folder: string) =>
  folder
    ? folder.replace(/[/\\]+$/, '') + '/'
    : input.slice(0, Math.max(input.lastIndexOf('/'), input.lastIndexOf('\\')) + 1);

/**
 * The input's own place with the last segment's extension replaced by `suffix` (appended when it
 * has none). It may be the input itself ("/m/a.step" for ".step"); callers that must not write
 * over their input refuse that case.
 */
export function nextToInputPath(input: string, suffix: string): string {
  return outputDir(input, '') + modelBaseName(input) + suffix;
}

/**
 * Where a tool writes its result: `folder` + "/" + name + suffix when an output folder is given,
 * otherwise next to the input (its folder part kept as written) with the extension replaced by the
 * suffix, or the suffix appended when the input has none. The suffix carries the extension
 * ("_repaired.stl"). A result that would land on the input itself gets "_out" before the suffix.
 */
export function toolOutputPath(input: string, suffix: string, folder = ''): string {
  const name = modelBaseName(input);
  const dir = outputDir(input, folder);
  const output = dir + name + suffix;
  return samePath(output, input) ? dir + name + '_out' + suffix : output;
}
