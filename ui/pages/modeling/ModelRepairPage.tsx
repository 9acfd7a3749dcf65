import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelRepairPage() {
  return <NotBuiltYet title="模型修复" path="/modeling/repair" />;
}
