import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function PrintBedPage() {
  return <NotBuiltYet />;
}
