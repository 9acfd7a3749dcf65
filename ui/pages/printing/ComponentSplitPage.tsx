import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function ComponentSplitPage() {
  return <NotBuiltYet />;
}
