import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function TextToImagePage() {
  return <NotBuiltYet title="文生图" path="/concept/text-to-image" />;
}
