import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelComparePage() {
  return <NotBuiltYet />;
}
