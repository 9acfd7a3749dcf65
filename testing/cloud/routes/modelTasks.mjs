// Cloud format conversion and cloud UV unwrap: paid tasks of the registry (prices "format-convert"
// and "uv-unwrap", filed as creation orders) answered through the task-status route. The source is
// an upload or another file of the double's own file host, never an outside address; the result
// is the real model, converted or unwrapped (lib/modelWork.mjs).
import { fail, ok } from '../lib/envelope.mjs';
import { modelTypeOf } from '../lib/filetypes.mjs';
import { seedOf } from '../lib/png.mjs';
import { convertModel, unwrapModel } from '../lib/modelWork.mjs';

const INPUT_FORMATS = new Set(['glb', 'obj', 'fbx']);
const TARGETS = new Set(['stl', 'obj', 'glb', 'fbx', 'usdz']);

/** The source the body names as {bytes, ext}, or the refusal text. */
function sourceOf(files, body) {
  const address = body?.sourceModelUrl;
  if (typeof address !== 'string' || !/^https?:\/\//i.test(address)) return { refusal: '请提供源模型地址 sourceModelUrl' };
  const file = files.read(address);
  if (!file) return { refusal: 'AI 服务无法下载模型，请重新上传' };
  const type = modelTypeOf(file.bytes);
  if (!type || !INPUT_FORMATS.has(type.ext)) return { refusal: '源模型格式不支持，仅支持 FBX / OBJ / GLB' };
  if (body.sourceFormat !== undefined && String(body.sourceFormat).toLowerCase() !== type.ext)
    return { refusal: `源模型格式与声明不符（${body.sourceFormat}）` };
  return { bytes: file.bytes, ext: type.ext };
}

/** The result's links in the shape the task switch asks for: one, a list with the source first, or none. */
function linked(files, task, source, result, ext) {
  const url = files.put(`results/${task.id}/model.${ext}`, result.bytes, result.type);
  const localPath = `/data/vorta/results/${task.id}/model.${ext}`;
  if (task.plan.cloudUrlShape === 'localPath') return { urls: [], resultModel: { cloudUrl: '', localPath, name: `model.${ext}` } };
  const urls = task.plan.cloudUrlShape === 'list' ? [files.put(`results/${task.id}/source.${source.ext}`, source.bytes, 'application/octet-stream'), url] : [url];
  return { urls, resultModel: { cloudUrl: urls.join(' , '), localPath, name: `model.${ext}` } };
}

export default function register(app) {
  const { files, tasks } = app;

  app.post('/api/vorta/convert-format', { auth: true, paid: true }, ({ body, user }) => {
    const target = String(body?.targetFormat ?? '').toLowerCase();
    if (!TARGETS.has(target)) return fail(400, '不支持的目标格式: ' + (body?.targetFormat ?? ''));
    const source = sourceOf(files, body);
    if (source.refusal) return fail(400, source.refusal);
    const { task, refusal } = tasks.create(user, {
      kind: 'format-convert',
      modelType: 'format-convert',
      label: '格式转换',
      taskType: 16,
      bizType: 'model-processing',
      bizTypeName: '格式转换',
      params: body,
      produce: async (t) => linked(files, t, source, await convertModel(source.bytes, source.ext, target), target),
    });
    if (refusal) return refusal;
    return ok(task.id);
  });

  app.post('/api/vorta/uv/create', { auth: true, paid: true }, ({ body, user }) => {
    const source = sourceOf(files, body);
    if (source.refusal) return fail(400, source.refusal);
    const { task, refusal } = tasks.create(user, {
      kind: 'uv-unwrap',
      modelType: 'uv-unwrap',
      label: 'UV展开',
      taskType: 12,
      bizType: 'model-processing',
      bizTypeName: 'UV展开',
      params: body,
      produce: async (t) => linked(files, t, source, await unwrapModel(source.bytes, source.ext, seedOf(body.sourceModelUrl)), 'glb'),
    });
    if (refusal) return refusal;
    return ok(task.id);
  });
}
