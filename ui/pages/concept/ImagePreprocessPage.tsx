import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ImagePreprocessPage() {
  return <NotBuiltYet />;
}
