import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelProcessPage() {
  return <NotBuiltYet title="模型处理" path="/modeling/process" />;
}
