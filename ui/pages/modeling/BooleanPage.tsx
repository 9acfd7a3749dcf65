import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function BooleanPage() {
  return <NotBuiltYet />;
}
