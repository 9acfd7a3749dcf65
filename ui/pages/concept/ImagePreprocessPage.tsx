import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ImagePreprocessPage() {
  return <NotBuiltYet title="图片处理" path="/concept/image-preprocess" />;
}
