import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelLibraryPage() {
  return <NotBuiltYet title="模型库" path="/assets/models" />;
}
