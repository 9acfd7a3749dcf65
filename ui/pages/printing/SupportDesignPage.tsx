import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SupportDesignPage() {
  return <NotBuiltYet />;
}
