import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function MultiColorPage() {
  return <NotBuiltYet title="多色配置" path="/printing/multicolor" />;
}
