import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ImageLibraryPage() {
  return <NotBuiltYet />;
}
