/**
 * Turns any model location the viewer is handed (object or data URL, cloud address, local path)
 * into one address its loaders can read, and words download failures for the user.
 */
import { asError, messageOf } from './errors';
import { bearerHeadersFor, extensionOf, hostGet, pathPartOf } from './fileSources';
import { createLogger, hasHost } from './host';

const log = createLogger('modelSource');

export interface ResolvedModelSource {
  /** An address the viewer's loaders can read. */
  url: string;
  /** Releases the address; the caller calls it once when it no longer shows the model. */
  revoke: () => void;
  /**
   * The bytes behind `url` when they were read here (a local file, a download). A reader that takes
   * them never touches `url`, whose object address is then never made: handing a large model to
   * the browser's blob store and reading it back costs seconds in the desktop's web view.
   */
  bytes?: Uint8Array;
}

const MEDIA_TYPES: Record<string, string> = {
  glb: 'model/gltf-binary',
  gltf: 'model/gltf+json',
  stl: 'model/stl',
  obj: 'model/obj',
};

export function mediaTypeOf(format: string): string {
  return MEDIA_TYPES[format.toLowerCase()] ?? 'application/octet-stream';
}

/** The lower-case extension of the last segment of an address's path; "" when none or not an absolute address. */
export function extOfUrl(address: string): string {
  return extensionOf(pathPartOf(address)).toLowerCase();
}

const unchanged = (url: string): ResolvedModelSource => ({ url, revoke: () => {} });

/** An object address for the bytes, made when `url` is first read. */
function objectAddress(bytes: Uint8Array, format: string): ResolvedModelSource {
  let url: string | null = null;
  let released = false;
  return {
    get url() {
      url ??= URL.createObjectURL(new Blob([bytes as BlobPart], { type: mediaTypeOf(format) }));
      return url;
    },
    bytes,
    revoke: () => {
      if (released) return;
      released = true;
      if (url !== null) URL.revokeObjectURL(url);
    },
  };
}

/**
 * A glTF document whose buffers or images sit in files beside it. Once the document is behind an
 * object address its readers have no folder to look in, so each of those files is read here, gets
 * an object address of its own, and the document is rewritten to point at it.
 */
async function gltfWithSiblings(
  bytes: Uint8Array,
  readSibling: (uri: string) => Promise<Uint8Array>,
): Promise<ResolvedModelSource> {
  let doc: { buffers?: Array<{ uri?: string }>; images?: Array<{ uri?: string }> };
  try {
    doc = JSON.parse(new TextDecoder().decode(bytes)) as typeof doc;
  } catch {
    return objectAddress(bytes, 'gltf'); // not JSON: the reader will say what is wrong with it
  }
  const siblings = [...(doc.buffers ?? []), ...(doc.images ?? [])].filter(
    (entry) => typeof entry.uri === 'string' && !/^[a-z][a-z0-9+.-]*:/i.test(entry.uri),
  );
  if (siblings.length === 0) return objectAddress(bytes, 'gltf');
  const parts: ResolvedModelSource[] = [];
  try {
    for (const entry of siblings) {
      const part = objectAddress(await readSibling(decodeURIComponent(entry.uri!)), '');
      parts.push(part);
      entry.uri = part.url;
    }
  } catch (e) {
    for (const part of parts) part.revoke();
    throw e;
  }
  const main = objectAddress(new TextEncoder().encode(JSON.stringify(doc)), 'gltf');
  return {
    get url() {
      return main.url;
    },
    bytes: main.bytes,
    revoke: () => {
      main.revoke();
      for (const part of parts) part.revoke();
    },
  };
}

const folderOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

function serviceOf(location: string): string {
  try {
    const { host } = new URL(location);
    return host ? `（服务地址 ${host}）` : '';
  } catch {
    return '';
  }
}

/** The user's wording of an unsuccessful answer to a model download. */
export function httpFailureMessage(status: number, location: string): string {
  const service = serviceOf(location);
  if (status === 400)
    return `服务器拒绝了该请求（HTTP 400）${service}，模型链接可能格式不正确或已失效，请重新选择模型文件或重新生成`;
  if (status === 401 || status === 403)
    return `模型链接已过期或无权访问（HTTP ${status}）${service}，云端临时链接有效期有限，请重新生成或重新选择模型`;
  if (status === 404) return `服务器上已找不到该模型文件（HTTP 404）${service}，请重新选择模型文件`;
  if (status >= 500) return `服务器暂时不可用（HTTP ${status}）${service}，请稍后重试`;
  return `模型下载失败（HTTP ${status}）${service}，请检查网络或稍后重试`;
}

export async function resolveModelSource(location: string, formatHint?: string): Promise<ResolvedModelSource> {
  if (location.startsWith('blob:') || location.startsWith('data:')) return unchanged(location);

  if (/^https?:\/\//i.test(location)) {
    if (!hasHost()) return unchanged(location);
    let res;
    try {
      res = await hostGet(location, bearerHeadersFor(location));
    } catch (e) {
      // The HTTP service's own refusal (no connection, scope) goes to the caller as it is.
      throw asError(e);
    }
    if (!res.ok) {
      log.error('远程模型下载失败: HTTP ' + res.status + ', 地址: ' + location);
      throw new Error(httpFailureMessage(res.status, location));
    }
    const format = formatHint || extOfUrl(location);
    if (format !== 'gltf') return objectAddress(res.bytes, format);
    return gltfWithSiblings(res.bytes, async (uri) => {
      const address = new URL(uri, location).href;
      const part = await hostGet(address, bearerHeadersFor(address));
      if (!part.ok) throw new Error(httpFailureMessage(part.status, address));
      return part.bytes;
    });
  }

  if (!hasHost()) throw new Error('当前环境无法加载本地模型文件');
  try {
    const { readFile } = await import('../platform/fs');
    const bytes = await readFile(location);
    const format = formatHint || extensionOf(location).toLowerCase();
    if (format !== 'gltf') return objectAddress(bytes, format);
    return await gltfWithSiblings(bytes, (uri) => readFile(folderOf(location) + uri));
  } catch (e) {
    log.error('读取本地模型失败: ' + location, e);
    throw new Error('无法读取本地模型文件: ' + messageOf(e), { cause: e });
  }
}
