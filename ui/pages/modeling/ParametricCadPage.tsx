import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ParametricCadPage() {
  return <NotBuiltYet />;
}
