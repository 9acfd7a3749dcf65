import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelComparePage() {
  return <NotBuiltYet title="模型对比" path="/modeling/compare" />;
}
