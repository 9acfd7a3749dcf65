/** The route switch's tables: every page of the page table as a lazily loaded route, and the old paths. */
import { lazy } from 'react';
import type { ComponentType, LazyExoticComponent } from 'react';
import { PAGES, type PageEntry } from './pageTable';

export interface PageRoute extends PageEntry {
  /** The name of the page component. */
  name: string;
  Page: LazyExoticComponent<ComponentType>;
}

/** Each page is its own module, fetched on its first visit. */
export const PAGE_ROUTES: PageRoute[] = Object.entries(PAGES).map(([name, page]) => ({
  ...page,
  name,
  Page: lazy(page.load),
}));

/** Old paths kept working; they sit behind the gate and replace the history entry. */
export const REDIRECTS: ReadonlyArray<readonly [string, string]> = [
  ['/concept/multi-view', '/modeling/ai-generate'],
  ['/profile/info', '/profile/account'],
  ['/profile/tasks', '/profile/orders'],
  ['/generate', '/modeling/ai-generate'],
  ['/models', '/assets/models'],
  ['/convert', '/modeling/convert'],
  ['/settings', '/profile/settings'],
];
