import { NotBuiltYet } from '../components/NotBuiltYet';

export default function Home() {
  return <NotBuiltYet />;
}
