import { NotBuiltYet } from '../../components/NotBuiltYet';

export default function SupportDesignPage() {
  return <NotBuiltYet title="支撑设计" path="/printing/support" />;
}
