import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function BambuPrintPage() {
  return <NotBuiltYet />;
}
