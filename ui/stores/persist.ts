import { createJSONStorage } from 'zustand/middleware';

/**
 * Local storage in the stored form every persisted store uses: the JSON text of {state, version}.
 * Read once, synchronously, when the store is created, so the first page already sees it.
 */
export const localJsonStorage = createJSONStorage(() => localStorage);
