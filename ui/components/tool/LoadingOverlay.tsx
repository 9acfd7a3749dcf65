// The overlay ships in one module with the AI badge; this name lets pages import it by its own name.
export { LoadingOverlay } from './AiGeneratedBadge';
export type { LoadingOverlayProps } from './AiGeneratedBadge';
