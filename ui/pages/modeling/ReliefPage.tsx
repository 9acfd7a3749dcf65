import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ReliefPage() {
  return <NotBuiltYet />;
}
