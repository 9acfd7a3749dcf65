import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ComponentSplitPage() {
  return <NotBuiltYet title="组件拆分" path="/printing/split" />;
}
