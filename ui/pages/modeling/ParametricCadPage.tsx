import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ParametricCadPage() {
  return <NotBuiltYet title="参数化CAD" path="/modeling/parametric-cad" />;
}
