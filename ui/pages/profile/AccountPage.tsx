import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function AccountPage() {
  return <NotBuiltYet />;
}
