import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function MachiningStrategyPage() {
  return <NotBuiltYet title="加工策略" path="/cnc/strategy" />;
}
