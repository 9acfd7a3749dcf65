import { useEffect, useLayoutEffect, useRef } from 'react';
import { Navigate, Outlet, useLocation } from 'react-router-dom';
import { switchLibraries } from '../stores/libraries';
import { useAuthStore } from '../stores/useAuthStore';

export const PUBLIC_PREFIXES = ['/login'];

const isPublic = (path: string) => PUBLIC_PREFIXES.some((p) => path.startsWith(p));

/** The login gate: private pages open only with a held token; otherwise to /login with `from`. */
export function AuthGate() {
  const location = useLocation();
  const token = useAuthStore((s) => s.token);
  const isLoggedIn = useAuthStore((s) => s.isLoggedIn);
  const userId = useAuthStore((s) => s.user?.userId);
  const loggedIn = !!token && isLoggedIn;

  // Once per mount. A layout effect runs before any page's or the title bar's effects, so the
  // refresh is registered before their first cloud calls, which then wait for it.
  const refreshChecked = useRef(false);
  useLayoutEffect(() => {
    if (refreshChecked.current) return;
    refreshChecked.current = true;
    const auth = useAuthStore.getState();
    if (auth.token && auth.isLoggedIn && !isPublic(location.pathname) && auth.isTokenExpiringSoon()) {
      void auth.doRefreshToken();
    }
    // Only the first render's path matters here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (loggedIn && userId !== undefined && userId !== null) switchLibraries(String(userId), true);
  }, [loggedIn, userId]);

  if (isPublic(location.pathname) || loggedIn) return <Outlet />;
  return <Navigate to="/login" replace state={{ from: location.pathname }} />;
}
