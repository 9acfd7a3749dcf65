import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SizeToolPage() {
  return <NotBuiltYet title="尺寸工具" path="/modeling/size-tool" />;
}
