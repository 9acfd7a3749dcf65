// Uploads: multipart files read as a service reads them, checked by their first bytes and their
// size, kept on the file host and answered with its link. Each upload is counted on its user with
// whether it carried the sensitive-data consent header.
import { randomBytes } from 'node:crypto';
import { fail, ok } from '../lib/envelope.mjs';
import { imageTypeOf, modelTypeOf } from '../lib/filetypes.mjs';

export const MAX_IMAGE_BYTES = 8 * 1024 * 1024;
export const MAX_MODEL_BYTES = 30 * 1024 * 1024;

async function readPart(req, raw) {
  const contentType = req.headers['content-type'] ?? '';
  if (!contentType.startsWith('multipart/form-data')) return null;
  try {
    const form = await new Response(raw, { headers: { 'content-type': contentType } }).formData();
    const part = form.get('file');
    return part && typeof part === 'object' ? part : null;
  } catch {
    return null;
  }
}

const safeName = (name, ext) => {
  const base = String(name ?? '').replace(/[^\w.\-\u4e00-\u9fff]+/g, '_').replace(/^\.+/, '') || 'file';
  return base.toLowerCase().endsWith('.' + ext) ? base : `${base}.${ext}`;
};

function uploadRoute(app, path, { kind, maxBytes, typeOf, tooLarge, wrongType }) {
  app.post(path, { auth: true }, async ({ req, raw, user }) => {
    const part = await readPart(req, raw);
    if (!part) return fail(400, '请上传文件（表单字段 file）');
    const bytes = Buffer.from(await part.arrayBuffer());
    if (bytes.length === 0) return fail(400, '上传的文件为空');
    if (bytes.length > maxBytes) return fail(413, tooLarge);
    const type = typeOf(bytes);
    if (!type) return fail(415, wrongType);
    const key = `uploads/${user.userId}/${randomBytes(6).toString('hex')}/${safeName(part.name, type.ext)}`;
    const url = app.files.put(key, bytes, type.type);
    user.uploads ??= [];
    user.uploads.push({
      kind,
      url,
      name: part.name ?? '',
      size: bytes.length,
      type: type.type,
      sensitiveConsent: req.headers['sensitive_data_consent'] === 'true',
      createdAt: new Date().toISOString(),
    });
    return ok({ url, size: bytes.length, name: part.name ?? '' }, '上传成功');
  });
}

export default function register(app) {
  uploadRoute(app, '/api/upload/image', {
    kind: 'image',
    maxBytes: MAX_IMAGE_BYTES,
    typeOf: imageTypeOf,
    tooLarge: '文件过大：图片不能超过 8MB',
    wrongType: '文件格式不支持：仅支持 JPG、PNG、WebP 图片',
  });
  uploadRoute(app, '/api/upload/model', {
    kind: 'model',
    maxBytes: MAX_MODEL_BYTES,
    typeOf: modelTypeOf,
    tooLarge: '文件过大：模型不能超过 30MB',
    wrongType: '文件格式不支持：仅支持 GLB、STL、OBJ、FBX、3MF、STEP 模型',
  });

  // What a user has uploaded, for tests: GET /__control/uploads?phone=…
  app.get('/__control/uploads', ({ query, state }) => ok(state.usersByPhone.get(query.phone)?.uploads ?? []));
  // What the file host was asked, with any Authorization header it saw.
  app.get('/__control/file-requests', () => ok(app.files.requests));
  app.delete('/__control/file-requests', () => {
    app.files.requests.length = 0;
    return ok();
  });
  // Puts a file on the file host for a test: {key, data (base64), type}; answers its signed link.
  app.post('/__control/files', ({ body }) =>
    ok({
      url: app.files.put(String(body.key), Buffer.from(String(body.data), 'base64'), String(body.type)),
    }),
  );
}
