import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function BambuPrintPage() {
  return <NotBuiltYet title="Bambu直连" path="/printing/bambu" />;
}
