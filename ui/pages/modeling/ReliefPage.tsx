import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ReliefPage() {
  return <NotBuiltYet title="3D浮雕" path="/modeling/relief" />;
}
