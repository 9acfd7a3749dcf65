import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SliceParamsPage() {
  return <NotBuiltYet />;
}
