import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function MachiningStrategyPage() {
  return <NotBuiltYet />;
}
