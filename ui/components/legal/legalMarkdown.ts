/**
 * The small Markdown reader of the legal documents: headings, rules, tables, quotes, bullet lists and
 * paragraphs, with bold as the only inline form. Nothing in a document becomes page markup.
 */

export type LegalBlock =
  | { type: 'heading'; level: 1 | 2 | 3 | 4; text: string }
  | { type: 'rule' }
  | { type: 'table'; header: string[]; rows: string[][] }
  | { type: 'quote'; lines: string[] }
  | { type: 'list'; items: string[] }
  | { type: 'paragraph'; text: string };

export interface InlinePiece {
  text: string;
  bold: boolean;
}

const CONTENTS_LINK = /^- \[.+\]\(#.+\)$/;
const HEADING = /^(#{1,4})\s+(.*)$/;
const RULE = /^-{3,}$/;
const LIST_ITEM = /^[-*]\s/;
const TABLE_SEPARATOR = /^\|[|\-:\s]+\|$/;

function tableCells(row: string): string[] {
  let inner = row.slice(1);
  if (inner.endsWith('|')) inner = inner.slice(0, -1);
  return inner.split('|').map((c) => c.trim());
}

export function renderLegalMarkdown(text: string): LegalBlock[] {
  const lines = text.split(/\r?\n/).map((l) => l.trim());
  const blocks: LegalBlock[] = [];
  let i = 0;
  const takeWhile = (test: (line: string) => boolean): string[] => {
    const taken: string[] = [];
    while (i < lines.length && test(lines[i])) taken.push(lines[i++]);
    return taken;
  };

  while (i < lines.length) {
    const line = lines[i];
    if (line === '' || line.startsWith('<!--') || CONTENTS_LINK.test(line)) {
      i++;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ type: 'heading', level: heading[1].length as 1 | 2 | 3 | 4, text: heading[2] });
      i++;
    } else if (RULE.test(line)) {
      blocks.push({ type: 'rule' });
      i++;
    } else if (line.startsWith('|')) {
      const rows = takeWhile((l) => l.startsWith('|'))
        .filter((l) => !TABLE_SEPARATOR.test(l))
        .map(tableCells);
      blocks.push({ type: 'table', header: rows[0] ?? [], rows: rows.slice(1) });
    } else if (line.startsWith('>')) {
      const quoted = takeWhile((l) => l.startsWith('>')).map((l) => l.slice(1).replace(/^\s/, ''));
      blocks.push({ type: 'quote', lines: quoted });
    } else if (LIST_ITEM.test(line)) {
      const items = takeWhile((l) => LIST_ITEM.test(l)).map((l) => l.replace(/^[-*]\s+/, ''));
      blocks.push({ type: 'list', items });
    } else {
      const paragraph = [line];
      i++;
      paragraph.push(...takeWhile((l) => l !== '' && !/^[#|>]/.test(l) && !LIST_ITEM.test(l) && !RULE.test(l)));
      blocks.push({ type: 'paragraph', text: paragraph.join(' ') });
    }
  }
  return blocks;
}

/** Splits a text at **bold** pieces (shortest match, left to right); unpaired asterisks stay literal. */
export function inlinePieces(text: string): InlinePiece[] {
  const pieces: InlinePiece[] = [];
  let last = 0;
  for (const m of text.matchAll(/\*\*(.+?)\*\*/g)) {
    if (m.index! > last) pieces.push({ text: text.slice(last, m.index), bold: false });
    pieces.push({ text: m[1], bold: true });
    last = m.index! + m[0].length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last), bold: false });
  return pieces;
}
