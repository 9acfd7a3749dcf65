import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ImageLibraryPage() {
  return <NotBuiltYet title="图片库" path="/assets/images" />;
}
