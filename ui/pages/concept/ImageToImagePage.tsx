import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ImageToImagePage() {
  return <NotBuiltYet />;
}
