import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function TexturePage() {
  return <NotBuiltYet title="纹理贴图" path="/modeling/texture" />;
}
