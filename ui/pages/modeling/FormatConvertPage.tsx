import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function FormatConvertPage() {
  return <NotBuiltYet />;
}
