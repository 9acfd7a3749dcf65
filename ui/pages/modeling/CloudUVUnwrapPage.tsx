import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function CloudUVUnwrapPage() {
  return <NotBuiltYet title="云端UV展开" path="/modeling/cloud-uv" />;
}
