import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function OrientationPage() {
  return <NotBuiltYet />;
}
