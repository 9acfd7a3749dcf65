import { useLayoutEffect, useRef } from 'react';
import { Outlet, useLocation } from 'react-router-dom';
import { SensitiveConsentDialog } from '../components/SensitiveConsentDialog';
import { Sidebar } from './Sidebar';
import { TitleBar } from './TitleBar';
import { ToastContainer } from '../components/toast/ToastContainer';

/** The frame around every page behind the login gate. */
export function AppLayout() {
  const { pathname } = useLocation();
  const pageArea = useRef<HTMLElement>(null);

  // The page area outlives its pages: each new page starts at its top, not where the last one was left.
  useLayoutEffect(() => {
    const area = pageArea.current;
    if (!area) return;
    area.scrollTop = 0;
    area.scrollLeft = 0;
  }, [pathname]);

  return (
    <div className="flex h-screen w-screen overflow-hidden bg-gray-950">
      <Sidebar />
      <div className="flex min-w-0 flex-1 flex-col">
        <TitleBar />
        <main ref={pageArea} className="min-h-0 flex-1 overflow-auto p-4" data-testid="page-area">
          <Outlet />
        </main>
      </div>
      <ToastContainer />
      <SensitiveConsentDialog />
    </div>
  );
}
