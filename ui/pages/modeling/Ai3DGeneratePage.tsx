import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function Ai3DGeneratePage() {
  return <NotBuiltYet />;
}
