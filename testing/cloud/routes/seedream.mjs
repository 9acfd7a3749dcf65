// AI 3D generation and the cost query: prices per model type, paid tasks that advance over status
// polls and end with real GLB, STL and OBJ files on the file host, and the cancel of a queued task.
//
// Control: POST /__control/prices {prices: {type: coins}, fail: [types]}; POST /__control/tasks with
// any of the task behaviour switches (lib/taskRegistry.mjs); GET /__control/tasks the tasks made so
// far with their reads; GET /__control/ledger?phone=… the user's balance, frozen coins and coin records.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fail, httpError, ok } from '../lib/envelope.mjs';
import { blobMesh, meshGlb, meshObj, meshStl } from '../lib/mesh.mjs';
import { seedOf } from '../lib/png.mjs';
import { charCount, readableImage } from '../lib/sources.mjs';

const MODES = {
  image_to_3d: { modelType: 'hunyuan-3d-pro', taskType: 8, label: '图生3D' },
  multi_view_to_3d: { modelType: 'hunyuan-multiview', taskType: 8, label: '多视图3D' },
  text_to_3d: { modelType: 'hunyuan-3d-rapid', taskType: 7, label: '文生3D' },
};
const FORMATS = new Set(['glb', 'obj', 'stl', 'fbx', 'usdz']);
const GENERATE_TYPES = new Set(['Normal', 'LowPoly', 'Geometry', 'Sketch']);
const VIEW_KEYS = ['top', 'left_front', 'front', 'right_front', 'left', 'back', 'right', 'bottom'];
export const TEXT_TO_3D_MAX_CHARS = 200;
const FACES = { min: 3_000, max: 1_500_000 };
// A low-poly model's face count is the service's own choice.
const LOW_POLY_FACES = 5_000;
const WRITERS = {
  glb: (mesh, textured, seed, name) => ({ bytes: meshGlb(mesh, { textured, seed, name }), type: 'model/gltf-binary' }),
  stl: (mesh) => ({ bytes: meshStl(mesh), type: 'model/stl' }),
  obj: (mesh, _t, _s, name) => ({ bytes: meshObj(mesh, name), type: 'model/obj' }),
};

/** The refusal of a create-3d-task body, or null when the service takes it. */
function refusalOf(body, files) {
  const mode = MODES[body?.mode];
  if (!mode) return '不支持的生成模式: ' + body?.mode;
  if (body.outputFormat !== undefined && !FORMATS.has(body.outputFormat)) return '不支持的输出格式: ' + body.outputFormat;
  if (body.generateType !== undefined && !GENERATE_TYPES.has(body.generateType)) return '不支持的生成类型: ' + body.generateType;
  if (body.generateType !== 'LowPoly' && body.faceCount !== undefined) {
    const n = body.faceCount;
    if (!Number.isInteger(n) || n < FACES.min || n > FACES.max) return `面数超出范围（${FACES.min} - ${FACES.max}）`;
  }
  if (body.mode === 'text_to_3d') {
    if (!String(body.prompt ?? '').trim()) return '请输入文本描述';
    if (charCount(body.prompt) > TEXT_TO_3D_MAX_CHARS) return `文本描述不能超过 ${TEXT_TO_3D_MAX_CHARS} 个字符`;
  }
  if (body.mode === 'image_to_3d' && !readableImage(files, body.sourceImage)) return 'AI 服务无法下载图片，请重新上传';
  if (body.mode === 'multi_view_to_3d') {
    const views = body.multiView ?? {};
    if (!views.frontImage) return '请上传正图（必填）';
    for (const key of VIEW_KEYS) {
      const url = views[key + 'Image'];
      if (url !== undefined && !readableImage(files, url)) return 'AI 服务无法下载图片，请重新上传';
    }
  }
  return null;
}

const MODEL_TYPES = { glb: 'model/gltf-binary', stl: 'model/stl', obj: 'model/obj', fbx: 'application/octet-stream' };

/** The file a test seeded as every task's result: its bytes and its format from its ending. */
async function seededFile(file) {
  const format = path.extname(file).slice(1).toLowerCase();
  return { bytes: await readFile(file), format, type: MODEL_TYPES[format] ?? 'application/octet-stream' };
}

/** The model files of a finished task, linked in the shape the behaviour switch asks for. */
function produceModel(files) {
  return async (task) => {
    const { params, id, plan } = task;
    const textured = params.enablePBR !== false && params.generateType !== 'Geometry';
    const faces = params.generateType === 'LowPoly' ? LOW_POLY_FACES : (params.faceCount ?? 500_000);
    const seed = seedOf(params.prompt ?? params.sourceImage ?? params.multiView?.frontImage ?? id);
    const name = params.prompt ? String(params.prompt).slice(0, 20) : `AI模型_${id}`;
    const seeded = plan.resultFile ? await seededFile(plan.resultFile) : null;
    const asked = seeded?.format ?? (WRITERS[params.outputFormat] ? params.outputFormat : 'glb');
    const localPath = `/data/hunyuan/results/${id}/model.${asked}`;
    if (plan.cloudUrlShape === 'localPath') return { urls: [], resultModel: { cloudUrl: '', localPath, name } };
    if (plan.cloudUrlShape === 'notFound') {
      const url = files.link(`results/${id}/model.${asked}`);
      return { urls: [url], resultModel: { cloudUrl: url, localPath, name } };
    }
    const mesh = seeded ? null : blobMesh({ faces, seed, textured });
    const save = (format, key = `results/${id}/model.${format}`) => {
      const file = seeded ?? WRITERS[format](mesh, textured, seed, name);
      return files.put(key, file.bytes, file.type);
    };
    // A seeded model is the only file: the list shape then has one link.
    const formats = plan.cloudUrlShape === 'list' && !seeded ? ['obj', 'glb', 'stl'] : [asked];
    const urls = plan.cloudUrlShape === 'noExtension' ? [save(asked, `results/${id}/model`)] : formats.map((f) => save(f));
    return { urls, resultModel: { cloudUrl: urls.join(' , '), localPath, name } };
  };
}

/** The status record of any task of the registry (the status route serves them all). */
export function statusView(task) {
  const status = task.state === 'cancelled' ? 'failed' : task.state;
  return {
    taskId: task.id,
    status,
    progress: task.progress,
    coinCost: task.hold.price,
    ...(task.state === 'completed' && task.result?.resultModel ? { resultModel: task.result.resultModel } : {}),
    ...(status === 'failed' ? { errorMessage: task.state === 'cancelled' ? '任务已取消' : task.errorMessage } : {}),
  };
}

export default function register(app) {
  const { files, ledger, tasks } = app;

  app.get('/api/seedream/cost', { auth: true }, ({ query }) => {
    const price = ledger.priceOf(query.modelType);
    if (price === 'failing') return httpError(500, '价格服务暂不可用');
    if (typeof price !== 'number') return fail(400, '未知的模型类型: ' + (query.modelType ?? ''));
    const count = Number(query.count ?? 1);
    if (!Number.isInteger(count) || count < 1) return fail(400, '数量必须为正整数');
    return ok(price * count);
  });

  app.post('/api/seedream/create-3d-task', { auth: true, paid: true }, ({ body, user }) => {
    const refusal = refusalOf(body, files);
    if (refusal) return fail(400, refusal);
    const mode = MODES[body.mode];
    const { task, refusal: coins } = tasks.create(user, {
      kind: '3d',
      modelType: mode.modelType,
      label: mode.label,
      taskType: mode.taskType,
      bizType: 'model-generation',
      bizTypeName: '3D模型生成',
      params: body,
      referenceImageUrl: /^https?:/.test(body.sourceImage ?? '') ? body.sourceImage : (body.multiView?.frontImage ?? ''),
      produce: produceModel(files),
    });
    if (coins) return coins;
    return ok({ taskId: task.id, coinCost: task.hold.price });
  });

  app.get('/api/seedream/task-status/:id', { auth: true }, async ({ params, user }) => {
    const task = tasks.find(user, params.id);
    if (!task) return fail(404, '任务不存在');
    return ok(statusView(await tasks.poll(task)));
  });

  app.post('/api/tasks/cancel/:id', { auth: true }, ({ params, user }) => {
    const task = tasks.find(user, params.id);
    if (!task) return fail(404, '任务不存在');
    const refusal = tasks.cancel(task);
    return refusal ? fail(400, refusal) : ok(null, '任务已取消');
  });

  app.post('/__control/prices', ({ body }) => ok(ledger.configure(body ?? {})));
  app.post('/__control/tasks', ({ body }) => ok(tasks.configure(body ?? {})));
  app.get('/__control/tasks', () => ok(tasks.list()));
  app.get('/__control/ledger', ({ query, state }) => {
    const user = state.usersByPhone.get(query.phone);
    if (!user) return fail(404, '用户不存在');
    return ok({ goldBalance: user.goldBalance, frozenGold: user.frozenGold, records: user.coinRecords ?? [] });
  });
}
