import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelProcessPage() {
  return <NotBuiltYet />;
}
