/**
 * The consent dialog for uploads of sensitive personal information. It draws nothing while no
 * consent request is open; the request flow (and this dialog's body) comes with the upload service.
 */
export function SensitiveConsentDialog() {
  return null;
}
