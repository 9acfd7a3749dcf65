import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SliceParamsPage() {
  return <NotBuiltYet title="切片参数" path="/printing/slice" />;
}
