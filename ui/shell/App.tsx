// The application: error screen, hash router, theme, update mount points and the route switch.
import { Suspense } from 'react';
import { HashRouter, Navigate, Route, Routes } from 'react-router-dom';
import { PageInfoContext } from '../components/pageInfo';
import { LoginPage } from '../pages/LoginPage';
import { AppLayout } from './AppLayout';
import { AuthGate } from './AuthGate';
import { ErrorBoundary } from './ErrorBoundary';
import { PAGE_ROUTES, REDIRECTS } from './routes';
import { ThemeApplier } from './ThemeApplier';
import { UpdateChecker, UpdateDialog } from './updates';

function Loading() {
  return <div className="flex min-h-[200px] items-center justify-center text-gray-400">加载中…</div>;
}

/** The route switch: the public login page, then the gated frame with every page, then the catch-all. */
export function AppRoutes() {
  return (
    <Suspense fallback={<Loading />}>
      <Routes>
        <Route path="/login" element={<LoginPage />} />
        <Route element={<AuthGate />}>
          <Route element={<AppLayout />}>
            {PAGE_ROUTES.map(({ path, title, Page }) => (
              <Route
                key={path}
                path={path}
                element={
                  <PageInfoContext value={{ path, title }}>
                    {/* Marks which page is shown, for tests; no box of its own. */}
                    <div className="contents" data-testid={'page:' + path}>
                      <Page />
                    </div>
                  </PageInfoContext>
                }
              />
            ))}
            {REDIRECTS.map(([from, to]) => (
              <Route key={from} path={from} element={<Navigate to={to} replace />} />
            ))}
          </Route>
        </Route>
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
    </Suspense>
  );
}

export function App() {
  return (
    <ErrorBoundary>
      <HashRouter>
        <ThemeApplier />
        <UpdateChecker />
        <UpdateDialog />
        <AppRoutes />
      </HashRouter>
    </ErrorBoundary>
  );
}
