import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SettingsPage() {
  return <NotBuiltYet title="设置" path="/profile/settings" />;
}
