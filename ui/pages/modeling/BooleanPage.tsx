import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function BooleanPage() {
  return <NotBuiltYet title="布尔运算" path="/modeling/boolean" />;
}
