import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ToolpathPage() {
  return <NotBuiltYet title="刀具路径" path="/cnc/toolpath" />;
}
