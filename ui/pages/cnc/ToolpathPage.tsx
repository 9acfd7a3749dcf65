import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ToolpathPage() {
  return <NotBuiltYet />;
}
