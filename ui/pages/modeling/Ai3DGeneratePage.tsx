import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function Ai3DGeneratePage() {
  return <NotBuiltYet title="AI 3D生成" path="/modeling/ai-generate" />;
}
