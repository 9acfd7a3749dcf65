// A page whose content is not built yet; the frame gives it its title and path.
import { NotBuiltYet } from '../components/NotBuiltYet';

export default function Home() {
  return <NotBuiltYet />;
}
