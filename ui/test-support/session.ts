/**
 * Who is signed in, set the way a sign-in, a sign-out or a 401 sets it: the stores that follow the
 * user see the change as they do in the app.
 */
import { useAuthStore } from '../stores/useAuthStore';

/** Signs `userId` in (null: signs out). */
export function signIn(userId: string | null) {
  useAuthStore.setState({
    user: userId === null ? null : { userId, nickname: '', avatar: '', phone: '' },
    token: userId === null ? null : `token-${userId}`,
    isLoggedIn: userId !== null,
  });
}

/** A sign-out of whoever is signed in (someone is signed in first when nobody is). */
export function signOut() {
  if (!useAuthStore.getState().user) signIn('someone');
  signIn(null);
}
