import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function MultiColorPage() {
  return <NotBuiltYet />;
}
