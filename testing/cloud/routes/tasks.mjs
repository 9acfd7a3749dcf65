// Creation orders of the signed-in user (seed them with POST /__control/users {phone, tasks}) and the
// service's list of order groups.
import { ok } from '../lib/envelope.mjs';

export const BIZ_TYPES = Object.freeze([
  { bizTypeCode: 'text-to-image', bizTypeName: '文生图' },
  { bizTypeCode: 'image-text-to-image', bizTypeName: '图文生图' },
  { bizTypeCode: 'model-generation', bizTypeName: '3D模型生成' },
  { bizTypeCode: 'image-processing', bizTypeName: '图片处理' },
  { bizTypeCode: 'model-processing', bizTypeName: '模型处理' },
]);

const timeOf = (order) => {
  const t = Date.parse(String(order.createdAt ?? '').replace(' ', 'T'));
  return Number.isNaN(t) ? 0 : t;
};

export default function register(app) {
  app.get('/api/tasks/biz-types', { auth: true }, () => ok(BIZ_TYPES));

  // Newest first; the whole list unless the caller asks for a page.
  app.post('/api/tasks/list', { auth: true }, ({ body, user }) => {
    const list = [...(user.tasks ?? [])].sort((a, b) => timeOf(b) - timeOf(a));
    if (body?.page === undefined && body?.pageSize === undefined) return ok(list);
    const page = Math.max(1, Number(body.page) || 1);
    const pageSize = Math.max(1, Number(body.pageSize) || 20);
    return ok(list.slice((page - 1) * pageSize, page * pageSize));
  });
}
