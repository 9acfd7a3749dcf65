import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function HollowPage() {
  return <NotBuiltYet />;
}
