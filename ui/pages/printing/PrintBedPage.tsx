import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function PrintBedPage() {
  return <NotBuiltYet title="平台排版" path="/printing/print-bed" />;
}
