import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function CloudUVUnwrapPage() {
  return <NotBuiltYet />;
}
