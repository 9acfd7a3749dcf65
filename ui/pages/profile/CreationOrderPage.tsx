import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function CreationOrderPage() {
  return <NotBuiltYet />;
}
