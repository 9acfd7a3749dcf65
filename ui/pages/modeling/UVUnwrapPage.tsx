import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function UVUnwrapPage() {
  return <NotBuiltYet title="UV展开" path="/modeling/uv-unwrap" />;
}
