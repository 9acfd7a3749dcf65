/**
 * The queue of consent requests for sensitive uploads: one shown at a time by the consent dialog,
 * the rest waiting in arrival order. Installs itself as the upload module's consent gate. A
 * sign-out answers every open request with no, so nothing of the old session is uploaded.
 */
import { create } from 'zustand';
import { installSensitiveConsentGate } from '../services/cloud/upload';
import { ownedByUser } from './formOwner';

export interface ConsentRequest {
  id: string;
  resolve(answer: boolean): void;
}

interface SensitiveConsentState {
  request: ConsentRequest | null;
  open(): Promise<boolean>;
  settle(answer: boolean): void;
  /** Answers the shown and every queued request with no. */
  declineAll(): void;
}

// Waiting requests live beside the store: only the shown one is state the dialog draws.
const queue: ConsentRequest[] = [];

const requestId = () => Date.now() + '-' + Math.random().toString(36).slice(2, 6).padEnd(4, '0');

export const useSensitiveConsentStore = create<SensitiveConsentState>()((set, get) => ({
  request: null,

  open() {
    return new Promise<boolean>((resolve) => {
      const request = { id: requestId(), resolve };
      if (get().request) queue.push(request);
      else set({ request });
    });
  },

  settle(answer) {
    const shown = get().request;
    if (!shown) return;
    set({ request: queue.shift() ?? null });
    shown.resolve(answer);
  },

  declineAll() {
    const waiting = queue.splice(0);
    const shown = get().request;
    set({ request: null });
    for (const r of [...(shown ? [shown] : []), ...waiting]) r.resolve(false);
  },
}));

/** The gate the upload module asks through. */
export const sensitiveConsentGate = { open: () => useSensitiveConsentStore.getState().open() };

installSensitiveConsentGate(sensitiveConsentGate);
ownedByUser(useSensitiveConsentStore, (s) => s.declineAll(), { atSignOut: true });
