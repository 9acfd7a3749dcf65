/**
 * The page's yes/no question. Inside the desktop shell the dialog plug-in's page script replaces
 * `window.confirm` with a native dialog whose answer arrives later; a plain browser answers at once.
 */
export async function askConfirm(question: string): Promise<boolean> {
  try {
    return (await Promise.resolve(window.confirm(question) as boolean | Promise<boolean>)) === true;
  } catch {
    // No answer (the dialog could not be shown) means no.
    return false;
  }
}
