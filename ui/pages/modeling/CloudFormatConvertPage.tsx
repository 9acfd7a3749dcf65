import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function CloudFormatConvertPage() {
  return <NotBuiltYet />;
}
