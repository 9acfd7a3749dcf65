import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function StepConvertPage() {
  return <NotBuiltYet />;
}
