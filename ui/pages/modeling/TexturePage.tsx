import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function TexturePage() {
  return <NotBuiltYet />;
}
