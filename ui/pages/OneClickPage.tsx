import { NotBuiltYet } from '../components/NotBuiltYet';

export default function OneClickPage() {
  return <NotBuiltYet />;
}
