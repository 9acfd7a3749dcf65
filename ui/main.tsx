import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { markPainting } from './platform/painting';
import { App } from './shell/App';
import { registerLibrary } from './stores/libraries';

markPainting();
registerLibrary(() => import('./stores/assets/useImageLibraryStore').then((m) => m.useImageLibraryStore));
registerLibrary(() => import('./stores/assets/useModelLibraryStore').then((m) => m.useModelLibraryStore));

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
