import { Outlet } from 'react-router-dom';
import { SensitiveConsentDialog } from '../components/SensitiveConsentDialog';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';
import { ToastContainer } from './ToastContainer';

/** The frame around every page behind the login gate. */
export function AppLayout() {
  return (
    <div className="flex h-screen w-screen overflow-hidden bg-gray-950">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <TitleBar />
        <main className="min-h-0 flex-1 overflow-auto p-4" data-testid="page-area">
          <Outlet />
        </main>
      </div>
      <ToastContainer />
      <SensitiveConsentDialog />
    </div>
  );
}
