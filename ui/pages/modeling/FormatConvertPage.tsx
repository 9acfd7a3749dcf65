import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function FormatConvertPage() {
  return <NotBuiltYet title="格式转换" path="/modeling/convert" />;
}
