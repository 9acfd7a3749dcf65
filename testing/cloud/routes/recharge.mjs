// Coin recharge by WeChat Pay QR code: packages, orders with a payment code URL, and their status.
// No payment provider stands behind the double: an order stays open until a test pays it
// (POST /__control/recharge/paid {orderNo}, crediting coins and bonus once) or closes it
// (POST /__control/recharge/closed {orderNo}). GET /__control/recharge/orders?phone=… lists a user's orders.
import { randomBytes } from 'node:crypto';
import { fail, ok } from '../lib/envelope.mjs';

export const PACKAGES = Object.freeze([
  { id: 1, title: '体验包', goldQuantity: 100, bonusGold: 0, price: '9.9', tag: '', isDefault: false },
  { id: 2, title: '标准包', goldQuantity: 500, bonusGold: 50, price: '49.00', tag: '推荐', isDefault: false },
  { id: 3, title: '进阶包', goldQuantity: 1000, bonusGold: 150, price: '98.00', tag: '', isDefault: true },
  { id: 12, title: '专业包', goldQuantity: 3000, bonusGold: 600, price: '288.00', tag: '', isDefault: false },
]);

const OPEN = 0;
const PAID = 1;
const CLOSED = 2;

export default function register(app) {
  const { state, ledger } = app;
  const orders = new Map(); // orderNo -> order
  let nextOrder = 1;
  state.onReset(() => {
    orders.clear();
    nextOrder = 1;
  });

  app.get('/api/trade/recharge/packages', { auth: true }, () => ok({ items: PACKAGES }));

  app.post('/api/trade/recharge/create', { auth: true }, ({ body, user }) => {
    const pack = PACKAGES.find((p) => p.id === body?.packageId);
    if (!Number.isInteger(body?.packageId) || !pack) return fail(400, '充值套餐不存在');
    if (body.payMethod !== 'WECHAT') return fail(400, '不支持的支付方式');
    if (body.acknowledged_digital_goods_refund_policy !== true || body.acknowledgedDigitalGoodsRefundPolicy !== true) {
      return fail(400, '请先阅读并确认数字商品退款规则');
    }
    const orderNo = 'RC' + Date.now() + String(nextOrder++).padStart(4, '0');
    const codeUrl = 'weixin://wxpay/bizpayurl?pr=' + randomBytes(6).toString('hex');
    orders.set(orderNo, { orderNo, user, pack, status: OPEN, codeUrl });
    return ok({ orderNo, payParams: { codeUrl } });
  });

  app.get('/api/trade/recharge/status/:orderNo', { auth: true }, ({ params, user }) => {
    const order = orders.get(params.orderNo);
    if (!order || order.user !== user) return fail(404, '订单不存在');
    return ok({ orderNo: order.orderNo, status: order.status, goldQuantity: order.pack.goldQuantity, bonusGold: order.pack.bonusGold });
  });

  app.post('/__control/recharge/paid', ({ body }) => {
    const order = orders.get(String(body?.orderNo ?? ''));
    if (!order) return fail(404, '订单不存在');
    if (order.status === CLOSED) return fail(400, '订单已关闭');
    if (order.status === OPEN) {
      order.status = PAID;
      const { goldQuantity, bonusGold, title } = order.pack;
      ledger.credit(order.user, goldQuantity, 'RECHARGE', `充值：${title}`);
      if (bonusGold > 0) ledger.credit(order.user, bonusGold, 'BONUS', `充值赠送：${title}`);
    }
    return ok({ status: order.status });
  });

  app.post('/__control/recharge/closed', ({ body }) => {
    const order = orders.get(String(body?.orderNo ?? ''));
    if (!order) return fail(404, '订单不存在');
    if (order.status === OPEN) order.status = CLOSED;
    return ok({ status: order.status });
  });

  app.get('/__control/recharge/orders', ({ query }) =>
    ok(
      [...orders.values()]
        .filter((o) => o.user.phone === query.phone)
        .map(({ orderNo, status, codeUrl, pack }) => ({ orderNo, status, codeUrl, packageId: pack.id })),
    ),
  );
}
