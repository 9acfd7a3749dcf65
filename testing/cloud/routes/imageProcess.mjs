// Cloud image operations (POST /api/seedream/cloud-image-process): each call is paid through the
// ledger and filed as a creation order, and answers with a real PNG sized from the input's header
// (upscale doubles it, style transfer draws at the asked `resolution`). Like every paid route it
// claims its "Idempotency-Key" (server.mjs): a repeat gets the first answer and no second charge.
//
// Control: POST /__control/image-process {omitCost: true} leaves `costGold` out of the answers.
import { fail, ok } from '../lib/envelope.mjs';
import { picturePng, pngSize, seedOf } from '../lib/png.mjs';
import { parseResolution, readableImage } from '../lib/sources.mjs';

const OPERATIONS = {
  upscale: { modelType: 'image-upscale', taskType: 22, label: '超分放大', bizType: 'image-processing' },
  enhance_face: { modelType: 'image-enhance-face', taskType: 22, label: '人脸增强', bizType: 'image-processing' },
  ai_repair: { modelType: 'image-repair', taskType: 22, label: '深度修复', bizType: 'image-processing' },
  style_transfer: { modelType: 'image-style-transfer', taskType: 17, label: '风格转换', bizType: 'image-text-to-image' },
};
const MAX_SIDE = 4096;
const DATA_IMAGE = /^data:image\/[\w.+-]+;base64,(.*)$/s;

/** Width and height from a PNG or JPEG header; null for anything else. */
export function imageHeaderSize(bytes) {
  const png = pngSize(bytes);
  if (png) return png;
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    // Start-of-frame markers, except the colour-table and arithmetic-coding ones.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    }
    at += 2 + length;
  }
  return null;
}

function inputBytes(files, address) {
  const data = DATA_IMAGE.exec(address);
  if (data) return Buffer.from(data[1], 'base64');
  return files.read(address)?.bytes ?? null;
}

function outputSize(operation, input, resolution) {
  if (operation === 'upscale') return { width: Math.min(MAX_SIDE, input.width * 2), height: Math.min(MAX_SIDE, input.height * 2) };
  if (operation === 'style_transfer' && resolution && resolution !== 'original') return parseResolution(resolution);
  return input;
}

export default function register(app) {
  const { state, files, tasks } = app;
  let omitCost = false;
  state.onReset(() => {
    omitCost = false;
  });

  app.post('/api/seedream/cloud-image-process', { auth: true, paid: true }, async ({ body, user }) => {
    const op = OPERATIONS[body?.operation];
    if (!op) return fail(400, '不支持的云端操作: ' + body?.operation);
    if (!readableImage(files, body.imageUrl)) return fail(400, 'AI 服务无法下载图片，请重新上传');
    const input = imageHeaderSize(inputBytes(files, body.imageUrl));
    if (!input) return fail(400, '图片文件过大或格式异常');
    const size = outputSize(body.operation, input, body.resolution);
    if (!size) return fail(400, '不支持的分辨率: ' + body.resolution);

    const { task, refusal } = tasks.create(user, {
      kind: 'image-process',
      modelType: op.modelType,
      label: op.label,
      taskType: op.taskType,
      bizType: op.bizType,
      bizTypeName: op.label,
      params: body,
      referenceImageUrl: /^https?:/.test(body.imageUrl) ? body.imageUrl : '',
      produce: (t) => ({
        urls: [files.put(`results/${t.id}/processed.png`, picturePng(size.width, size.height, seedOf(`${body.imageUrl}|${t.id}`)), 'image/png')],
      }),
    });
    if (refusal) return refusal;
    await tasks.runNow(task);
    return task.state === 'completed'
      ? ok({ url: task.result.urls[0], ...(omitCost ? {} : { costGold: task.hold.price }) })
      : fail(500, `云端处理失败：${task.errorMessage}（金币已退回）`);
  });

  app.post('/__control/image-process', ({ body }) => {
    if (typeof body?.omitCost === 'boolean') omitCost = body.omitCost;
    return ok({ omitCost });
  });
}
