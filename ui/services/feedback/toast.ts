// The one list of toasts: the user interface's short feedback messages.
import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface ToastItem {
  id: string;
  type: ToastType;
  message: string;
  duration: number;
}

interface ToastState {
  toasts: ToastItem[];
  add(type: ToastType, message: string, duration?: number): void;
  remove(id: string): void;
}

export const DEFAULT_TOAST_MS = 3000;

function toastId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 6)}`;
}

/** The one list of toasts, shared by the frame and the login page; memory only. */
export const useToastStore = create<ToastState>()((set) => ({
  toasts: [],
  add(type, message, duration = DEFAULT_TOAST_MS) {
    const id = toastId();
    set((s) => ({ toasts: [...s.toasts, { id, type, message, duration }] }));
    if (duration > 0) setTimeout(() => useToastStore.getState().remove(id), duration);
  },
  remove(id) {
    set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s));
  },
}));

const add = (type: ToastType) => (message: string, duration?: number) => {
  useToastStore.getState().add(type, message, duration);
};

export const toast = {
  success: add('success'),
  error: add('error'),
  warning: add('warning'),
  info: add('info'),
};
