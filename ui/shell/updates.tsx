/**
 * Mount points of the update flow (silent check three seconds after start, the update dialog).
 * They draw nothing until the updater is wired in.
 */
export function UpdateChecker() {
  return null;
}

export function UpdateDialog() {
  return null;
}
