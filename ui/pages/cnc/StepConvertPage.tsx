import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function StepConvertPage() {
  return <NotBuiltYet title="STEP转换" path="/cnc/step-convert" />;
}
