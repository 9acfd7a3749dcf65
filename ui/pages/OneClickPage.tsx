import { NotBuiltYet } from '../components/NotBuiltYet';

export default function OneClickPage() {
  return <NotBuiltYet title="一键出片" path="/one-click" />;
}
