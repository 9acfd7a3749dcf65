// The signed-in user's cloud model list and the filing of a finished order's model into it. The
// double's file host (lib/files.mjs) serves the sample cube models (binary STL, GLB, OBJ) built here.
//
// A new user has no models. Tests seed a list with POST /__control/models {phone, models?}: the
// given records, or the three sample cubes when none are given. The file host stands apart from the
// API origin, as a storage host does, and its links carry a signature query.
import { fail, ok } from '../lib/envelope.mjs';
import { serviceTime } from '../lib/clock.mjs';
import { packGlb } from '../lib/mesh.mjs';

const EDGE_MM = 20;
// Corner i sits at (bit 0, bit 1, bit 2) of i times the edge length.
const CORNERS = Array.from({ length: 8 }, (_, i) => [(i & 1) * EDGE_MM, ((i >> 1) & 1) * EDGE_MM, ((i >> 2) & 1) * EDGE_MM]);
// Two counter-clockwise triangles per face, seen from outside.
const TRIANGLES = [
  [0, 2, 3], [0, 3, 1], // -z
  [4, 5, 7], [4, 7, 6], // +z
  [0, 1, 5], [0, 5, 4], // -y
  [2, 6, 7], [2, 7, 3], // +y
  [0, 4, 6], [0, 6, 2], // -x
  [1, 3, 7], [1, 7, 5], // +x
];

function normalOf([a, b, c]) {
  const [p, q, r] = [CORNERS[a], CORNERS[b], CORNERS[c]];
  const u = [q[0] - p[0], q[1] - p[1], q[2] - p[2]];
  const v = [r[0] - p[0], r[1] - p[1], r[2] - p[2]];
  const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
  const len = Math.hypot(...n);
  return n.map((x) => x / len);
}

export function cubeStl() {
  const out = Buffer.alloc(84 + TRIANGLES.length * 50);
  out.write('corvela cloud double: 20 mm cube', 0, 'ascii');
  out.writeUInt32LE(TRIANGLES.length, 80);
  TRIANGLES.forEach((tri, t) => {
    let at = 84 + t * 50;
    for (const x of [...normalOf(tri), ...tri.flatMap((i) => CORNERS[i])]) {
      out.writeFloatLE(x, at);
      at += 4;
    }
    out.writeUInt16LE(0, at);
  });
  return out;
}

export function cubeObj() {
  const lines = ['# corvela cloud double: 20 mm cube', 'o cube'];
  for (const [x, y, z] of CORNERS) lines.push(`v ${x} ${y} ${z}`);
  for (const [a, b, c] of TRIANGLES) lines.push(`f ${a + 1} ${b + 1} ${c + 1}`);
  return Buffer.from(lines.join('\n') + '\n', 'utf8');
}

/** The cube as GLB, in metres as glTF has it. */
export function cubeGlb() {
  const positions = Buffer.alloc(CORNERS.length * 12);
  CORNERS.flat().forEach((x, i) => positions.writeFloatLE(x / 1000, i * 4));
  const indices = Buffer.alloc(TRIANGLES.length * 6);
  TRIANGLES.flat().forEach((x, i) => indices.writeUInt16LE(x, i * 2));
  return packGlb(
    {
      asset: { version: '2.0', generator: 'corvela cloud double' },
      scene: 0,
      scenes: [{ nodes: [0] }],
      nodes: [{ mesh: 0, name: 'cube' }],
      meshes: [{ primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
      accessors: [
        { bufferView: 0, componentType: 5126, count: CORNERS.length, type: 'VEC3', min: [0, 0, 0], max: Array(3).fill(EDGE_MM / 1000) },
        { bufferView: 1, componentType: 5123, count: TRIANGLES.length * 3, type: 'SCALAR' },
      ],
      bufferViews: [
        { buffer: 0, byteOffset: 0, byteLength: positions.length, target: 34962 },
        { buffer: 0, byteOffset: positions.length, byteLength: indices.length, target: 34963 },
      ],
    },
    Buffer.concat([positions, indices]),
  );
}

export const SAMPLE_FILES = {
  'cube.glb': { type: 'model/gltf-binary', bytes: cubeGlb() },
  'cube.stl': { type: 'model/stl', bytes: cubeStl() },
  'cube.obj': { type: 'model/obj', bytes: cubeObj() },
};

const timestamp = serviceTime;

function sampleModels(files) {
  const link = (name) => files.link('models/' + name);
  return [
    { id: 3, name: '示例立方体 GLB', fileUrl: link('cube.glb'), format: 'GLB', tags: '["示例"]', prompt: '一个 20 毫米的立方体', fileSizeBytes: SAMPLE_FILES['cube.glb'].bytes.length, createdAt: '2026-03-03 10:00:00' },
    { id: 2, name: '示例立方体 STL', fileUrl: link('cube.stl'), format: 'stl', tags: '["示例","打印"]', fileSizeBytes: SAMPLE_FILES['cube.stl'].bytes.length, createdAt: '2026-03-02 10:00:00' },
    { id: 1, name: '示例立方体 OBJ', fileUrl: link('cube.obj'), format: 'obj', tags: '', fileSizeBytes: SAMPLE_FILES['cube.obj'].bytes.length, createdAt: '2026-03-01 10:00:00' },
  ];
}

function modelsOf(user) {
  user.models ??= [];
  return user.models;
}

function formatOfUrl(url) {
  const path = url.split('?')[0].toLowerCase();
  for (const ext of ['gltf', 'obj', 'stl', 'fbx']) if (path.endsWith('.' + ext)) return ext;
  return 'glb';
}

export default function register(app) {
  const { files } = app;
  for (const [name, file] of Object.entries(SAMPLE_FILES)) files.put('models/' + name, file.bytes, file.type, { permanent: true });
  app.get('/__control/files', () => ok({ url: files.url }));
  app.post('/__control/models', ({ body, state }) => {
    const user = state.userFor(String(body.phone));
    user.models = Array.isArray(body.models) ? body.models : sampleModels(files);
    return ok(user.models);
  });

  app.get('/api/models/list', { auth: true }, async ({ query, user }) => {
    let list = [...modelsOf(user)];
    if (query.name) list = list.filter((m) => (m.name ?? '').includes(query.name));
    if (query.format) list = list.filter((m) => (m.format ?? '').toLowerCase() === query.format.toLowerCase());
    if (query.generateMethod) list = list.filter((m) => m.generateMethod === query.generateMethod);
    if (query.tag) list = list.filter((m) => (m.tags ?? '').includes(JSON.stringify(query.tag)));
    if (query.sortField === 'created_at') {
      const sign = query.sortOrder === 'asc' ? 1 : -1;
      list.sort((a, b) => sign * String(a.createdAt ?? '').localeCompare(String(b.createdAt ?? '')));
    }
    const page = Math.max(1, Number(query.page ?? 1) || 1);
    const pageSize = Math.max(1, Number(query.pageSize ?? 20) || 20);
    return ok({ list: list.slice((page - 1) * pageSize, page * pageSize), total: list.length, page, pageSize });
  });

  app.post('/api/models/sync-from-task/:taskId', { auth: true }, async ({ params, user }) => {
    const task = (user.tasks ?? []).find((t) => String(t.id) === params.taskId);
    if (!task) return fail(404, '任务不存在');
    if (task.status !== 2) return fail(400, '仅成功的任务可以同步');
    const url = String(task.resultUrl ?? '').split(',')[0].trim();
    if (!url) return ok(null);
    const models = modelsOf(user);
    const existing = models.find((m) => m.sourceTaskId === task.id);
    if (existing) return ok(existing);
    let prompt = '';
    try {
      prompt = JSON.parse(task.taskParams ?? '{}').prompt ?? '';
    } catch {
      // Parameters that are not JSON carry no prompt.
    }
    const model = {
      id: models.reduce((max, m) => Math.max(max, Number(m.id) || 0), 0) + 1,
      name: prompt ? prompt.slice(0, 30) : `订单 ${task.orderNo ?? task.id}`,
      fileUrl: url,
      format: formatOfUrl(url),
      tags: '["AI生成"]',
      thumbnailUrl: task.referenceImageUrl ?? '',
      prompt,
      fileSizeBytes: 0,
      createdAt: timestamp(),
      sourceTaskId: task.id,
    };
    models.unshift(model);
    return ok(model);
  });
}
