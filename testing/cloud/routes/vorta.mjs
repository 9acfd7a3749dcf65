// AI images: the fast text-to-image model answered in the same request (a PNG as base64 or as a
// file-host link, by switch), and image jobs from reference images, submitted and then queried
// until they end. Both are paid through the ledger and filed as creation orders.
import { fail, ok } from '../lib/envelope.mjs';
import { picturePng, seedOf } from '../lib/png.mjs';
import { charCount, parseResolution, readableImage } from '../lib/sources.mjs';

export const TEXT_TO_IMAGE_MAX_CHARS = 256;
export const IMAGE_JOB_MAX_CHARS = 1024;
export const MAX_REFERENCES = 3;

// Hunyuan job codes: 1 waiting, 2 running, 4 failed, 5 done.
const JOB_CODES = {
  queued: ['1', '排队中'],
  processing: ['2', '处理中'],
  completed: ['5', '处理完成'],
  failed: ['4', '处理失败'],
  cancelled: ['4', '任务已取消'],
};

function promptRefusal(prompt, max) {
  if (!String(prompt ?? '').trim()) return '请输入描述词';
  if (charCount(prompt) > max) return `描述词不能超过 ${max} 个字符`;
  return null;
}

function textToImageRefusal(body) {
  const prompt = promptRefusal(body?.prompt, TEXT_TO_IMAGE_MAX_CHARS);
  if (prompt) return prompt;
  if (body.negativePrompt !== undefined && charCount(body.negativePrompt) > TEXT_TO_IMAGE_MAX_CHARS) {
    return `反向描述词不能超过 ${TEXT_TO_IMAGE_MAX_CHARS} 个字符`;
  }
  if (!parseResolution(body.resolution)) return '不支持的分辨率: ' + body.resolution;
  if (body.seed !== undefined && !(Number.isInteger(body.seed) && body.seed > 0)) return '随机种子需为正整数';
  return null;
}

function imageJobRefusal(body, files) {
  const prompt = promptRefusal(body?.prompt, IMAGE_JOB_MAX_CHARS);
  if (prompt) return prompt;
  if (!parseResolution(body.resolution)) return '不支持的分辨率: ' + body.resolution;
  const images = body.images;
  if (!Array.isArray(images) || images.length === 0) return '请至少提供 1 张参考图';
  if (images.length > MAX_REFERENCES) return `参考图最多 ${MAX_REFERENCES} 张`;
  if (!images.every((url) => /^https?:\/\//i.test(url) && readableImage(files, url))) return 'AI 服务无法下载图片，请重新上传参考图';
  return null;
}

export default function register(app) {
  const { files, tasks } = app;

  app.post('/api/vorta/text-to-image-lite', { auth: true, paid: true }, async ({ body, user }) => {
    const refusal = textToImageRefusal(body);
    if (refusal) return fail(400, refusal);
    const { width, height } = parseResolution(body.resolution);
    const { task, refusal: coins } = tasks.create(user, {
      kind: 'text-image',
      modelType: 'hunyuan-image-lite',
      label: '文生图',
      taskType: 4,
      bizType: 'text-to-image',
      bizTypeName: '文生图',
      params: body,
      produce: (t) => {
        const png = picturePng(width, height, seedOf(body.prompt + '|' + (body.seed ?? t.id)));
        const url = files.put(`results/${t.id}/image.png`, png, 'image/png');
        return { urls: [url], png };
      },
    });
    if (coins) return coins;
    await tasks.runNow(task);
    if (task.state !== 'completed') return fail(500, `图片生成失败：${task.errorMessage}（金币已退回）`);
    return ok(task.plan.imageResponse === 'url' ? task.result.urls[0] : task.result.png.toString('base64'));
  });

  app.post('/api/vorta/submit-image', { auth: true, paid: true }, ({ body, user }) => {
    const refusal = imageJobRefusal(body, files);
    if (refusal) return fail(400, refusal);
    const { width, height } = parseResolution(body.resolution);
    const { task, refusal: coins } = tasks.create(user, {
      kind: 'image-job',
      modelType: 'hunyuan-image-3',
      label: '图生图',
      taskType: 6,
      bizType: 'image-text-to-image',
      bizTypeName: '图生图',
      params: body,
      referenceImageUrl: body.images[0],
      produce: (t) => ({
        urls: Array.from({ length: t.plan.imageCount }, (_, i) =>
          files.put(`results/${t.id}/image-${i + 1}.png`, picturePng(width, height, seedOf(`${body.prompt}|${t.id}|${i}`)), 'image/png'),
        ),
      }),
    });
    if (coins) return coins;
    return ok(String(task.id));
  });

  app.get('/api/vorta/query', { auth: true }, async ({ query, user }) => {
    const task = tasks.find(user, query.jobId);
    if (!task || task.kind !== 'image-job') return fail(404, '任务不存在');
    await tasks.poll(task);
    const [jobStatusCode, label] = JOB_CODES[task.state];
    return ok({
      jobId: String(task.id),
      jobStatusCode,
      jobStatusMsg: task.state === 'failed' ? task.errorMessage : label,
      progress: task.progress,
      resultImage: task.state === 'completed' ? task.result.urls : [],
    });
  });
}
