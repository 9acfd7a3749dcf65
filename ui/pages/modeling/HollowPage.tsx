import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function HollowPage() {
  return <NotBuiltYet title="模型掏空" path="/modeling/hollow" />;
}
