// The frame the tool pages' text reports share: a ruled title block on top, a rule at the end.

export const REPORT_RULE = '═'.repeat(39);

export function framedReport(title: string, body: string[]): string {
  return [REPORT_RULE, ' '.repeat(10) + title, REPORT_RULE, '', ...body, '', REPORT_RULE].join('\n');
}
