// Creation orders of the signed-in user (seed them with POST /__control/users {phone, tasks}).
import { ok } from '../lib/envelope.mjs';

export default function register(app) {
  app.post('/api/tasks/list', { auth: true }, ({ user }) => ok(user.tasks));
}
