import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SettingsPage() {
  return <NotBuiltYet />;
}
