import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function AccountPage() {
  return <NotBuiltYet title="个人信息" path="/profile/account" />;
}
