import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelRepairPage() {
  return <NotBuiltYet />;
}
