import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function UVUnwrapPage() {
  return <NotBuiltYet />;
}
