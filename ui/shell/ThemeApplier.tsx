import { useEffect } from 'react';
import { useSettingsStore } from '../stores/useSettingsStore';

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Keeps the root element's data-theme in step with the theme setting; "system" follows the OS. */
export function ThemeApplier() {
  const theme = useSettingsStore((s) => s.settings.theme);
  useEffect(() => {
    const root = document.documentElement;
    if (theme !== 'system') {
      root.setAttribute('data-theme', theme);
      return;
    }
    const media = window.matchMedia(DARK_QUERY);
    const apply = () => root.setAttribute('data-theme', media.matches ? 'dark' : 'light');
    apply();
    media.addEventListener('change', apply);
    return () => media.removeEventListener('change', apply);
  }, [theme]);
  return null;
}
