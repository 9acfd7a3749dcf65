import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SizeToolPage() {
  return <NotBuiltYet />;
}
