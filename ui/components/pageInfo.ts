/** What the page table says about the page being shown (its route and title), for the page itself. */
import { createContext, useContext } from 'react';

export interface PageInfo {
  path: string;
  title: string;
}

export const PageInfoContext = createContext<PageInfo>({ path: '', title: '' });

export function usePageInfo(): PageInfo {
  return useContext(PageInfoContext);
}
