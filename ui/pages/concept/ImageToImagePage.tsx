import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ImageToImagePage() {
  return <NotBuiltYet title="图生图" path="/concept/image-to-image" />;
}
