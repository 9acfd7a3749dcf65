import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function CreationOrderPage() {
  return <NotBuiltYet title="创作订单" path="/profile/orders" />;
}
