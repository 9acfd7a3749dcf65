import { NotBuiltYet } from '../components/NotBuiltYet';

export default function Home() {
  return <NotBuiltYet title="工作台" path="/" />;
}
