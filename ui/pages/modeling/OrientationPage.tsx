import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function OrientationPage() {
  return <NotBuiltYet title="摆放方向优化" path="/modeling/orientation" />;
}
