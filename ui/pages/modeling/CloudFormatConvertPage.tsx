import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function CloudFormatConvertPage() {
  return <NotBuiltYet title="云端格式转换" path="/modeling/cloud-convert" />;
}
