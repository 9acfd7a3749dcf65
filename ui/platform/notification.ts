/** The notification plug-in: desktop notifications through the system's notification service. */
import { invoke } from './core';

export interface NotificationOptions {
  title: string;
  body?: string;
  icon?: string;
}

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>('plugin:notification|is_permission_granted', {});
}

export function requestPermission(): Promise<NotificationPermission> {
  return invoke<NotificationPermission>('plugin:notification|request_permission', {});
}

export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  const o = typeof options === 'string' ? { title: options } : options;
  await invoke('plugin:notification|notify', { options: o });
}
