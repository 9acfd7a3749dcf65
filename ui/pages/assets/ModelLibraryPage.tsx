import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ModelLibraryPage() {
  return <NotBuiltYet />;
}
