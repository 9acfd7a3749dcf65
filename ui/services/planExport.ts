// Plan exports of the print and machining pages: the plan as indented JSON stamped with its export
// time, handed to the web view's download under the model's name.

/** The plan's text: 2-space indentation, `exportedAt` (ISO 8601) as the last key. */
export function planJson(plan: Record<string, unknown>, now: Date = new Date()): string {
  // A key that exists keeps its place when reassigned, so an old stamp is removed first.
  const body: Record<string, unknown> = { ...plan };
  delete body.exportedAt;
  body.exportedAt = now.toISOString();
  return JSON.stringify(body, null, 2);
}

/** The file name: the model's name, or `fallback` when it is empty, followed by `suffix` ("-plan.json"). */
export function planFileName(modelName: string, fallback: string, suffix: string): string {
  return (modelName || fallback) + suffix;
}

/**
 * Offers `plan` as a JSON download named after the model (`fallback` when the name is empty) and
 * `suffix`; returns the file name used.
 */
export function downloadPlan(
  plan: Record<string, unknown>,
  modelName: string,
  fallback: string,
  suffix: string,
): string {
  const fileName = planFileName(modelName, fallback, suffix);
  const url = URL.createObjectURL(new Blob([planJson(plan)], { type: 'application/json' }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    // The download has taken its copy once click() returns; a late revoke only keeps the blob alive.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  return fileName;
}
