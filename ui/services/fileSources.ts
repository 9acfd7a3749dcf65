/**
 * What downloads, saves and the model viewer share about a file's location: its path part and
 * extension, data-URL bytes, the bearer header, which only the API origin is ever sent, and whether a
 * local file is missing.
 */
import { hasHost } from '../platform/core';
import { apiClient, cloudSession } from './cloud/api';

/**
 * The path of a location: a local path that starts with "/" is its own path; otherwise the
 * pathname of the location read as an absolute URL (no query, no fragment); null when it does not parse.
 */
export function pathPartOf(location: string): string | null {
  if (location.startsWith('/')) return location;
  try {
    return new URL(location).pathname;
  } catch {
    return null;
  }
}

/** The letters and digits after the last "." of the path's last segment, as written; "" for none. */
export function extensionOf(pathPart: string | null): string {
  if (!pathPart) return '';
  const segment = pathPart.slice(pathPart.lastIndexOf('/') + 1);
  return /\.([A-Za-z0-9]+)$/.exec(segment)?.[1] ?? '';
}

/** The bytes of the base-64 text after the first "," of a data URL (none: no bytes). */
export function dataUrlBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',');
  if (comma < 0) return new Uint8Array(0);
  const text = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/**
 * The "Authorization" header for a request to `url`: the signed-in user's bearer token, and only
 * when the URL is on the API origin; storage and file hosts never see the token.
 */
export function bearerHeadersFor(url: string): Record<string, string> {
  const token = cloudSession().token();
  if (!token) return {};
  try {
    if (new URL(url).origin !== new URL(apiClient.baseUrl).origin) return {};
  } catch {
    return {};
  }
  return { Authorization: 'Bearer ' + token };
}

/** GET through the shell's HTTP service; the body is read only for a successful answer. */
export async function hostGet(
  url: string,
  headers: Record<string, string> = {},
): Promise<{ status: number; ok: boolean; bytes: Uint8Array }> {
  const { fetch } = await import('../platform/http');
  const res = await fetch(url, { method: 'GET', headers });
  if (!res.ok) {
    await res.body?.cancel().catch(() => {});
    return { status: res.status, ok: false, bytes: new Uint8Array(0) };
  }
  return { status: res.status, ok: true, bytes: new Uint8Array(await res.arrayBuffer()) };
}

/** A location that names a file on this computer (not a web, data or blob address). */
export function isLocalPath(location: string): boolean {
  return location !== '' && !/^(https?:|data:|blob:)/i.test(location);
}

/**
 * True only when the shell says that the local file `path` does not exist. Outside the shell, and
 * when the check itself fails (a folder the user may not read), nothing is known to be missing.
 */
export async function isMissingLocalFile(path: string): Promise<boolean> {
  if (!hasHost() || !isLocalPath(path)) return false;
  try {
    const { exists } = await import('../platform/fs');
    return !(await exists(path));
  } catch {
    return false;
  }
}
