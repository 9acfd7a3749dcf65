import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function TextToImagePage() {
  return <NotBuiltYet />;
}
