// The four shipped legal documents keep the build the renderer and the settings page rely on.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LEGAL_DOCS, type LegalDocKey } from '../../services/legal';
import { renderLegalMarkdown, type LegalBlock } from './legalMarkdown';

const DRAFT_MARK = '**【草案 · 待法律审核】**';
const PLACEHOLDER = /【待填写：[^】]+】/;

function readDoc(key: LegalDocKey): string {
  return readFileSync(resolve(__dirname, '../../public/legal', LEGAL_DOCS[key].file), 'utf8');
}

// The blocks beyond the common build that a document's content calls for.
type Needs = ('subheadings' | 'tables')[];
const cases: [LegalDocKey, string, Needs][] = [
  ['user_agreement', 'V1.3', []],
  ['privacy_policy', 'V1.2', ['subheadings', 'tables']],
  ['disclaimer', 'V1.2', []],
  ['copyright', 'V1.2', ['tables']],
];

describe.each(cases)('legal document %s', (key, version, needs) => {
  const text = readDoc(key);
  const blocks = renderLegalMarkdown(text);
  const level2 = blocks.filter(
    (b): b is Extract<LegalBlock, { type: 'heading' }> => b.type === 'heading' && b.level === 2,
  );

  it('opens with its title, the three dated labels, then a quote that starts with the draft mark', () => {
    expect(text.includes('\r')).toBe(false);
    expect(blocks[0]).toEqual({ type: 'heading', level: 1, text: LEGAL_DOCS[key].title });
    expect(blocks[1].type).toBe('paragraph');
    expect((blocks[1] as { text: string }).text).toMatch(
      new RegExp(`^\\*\\*版本：\\*\\* ${version} \\*\\*更新日期：\\*\\* \\S+ \\*\\*生效日期：\\*\\* \\S+$`),
    );
    expect(blocks[2].type).toBe('quote');
    expect((blocks[2] as { lines: string[] }).lines[0].startsWith(DRAFT_MARK)).toBe(true);
  });

  it('lists every numbered section in its contents, separated by rules, ending with the contact section', () => {
    expect(blocks[3]).toEqual({ type: 'heading', level: 2, text: '目录' });
    expect(blocks[4]).toEqual({ type: 'rule' });
    const contents = [...text.matchAll(/^- \[(.+)\]\(#.+\)$/gm)].map((m) => m[1]);
    const sections = level2.slice(1).map((h) => h.text);
    expect(contents).toEqual(sections);
    for (const h of level2.slice(2)) expect(blocks[blocks.indexOf(h) - 1]).toEqual({ type: 'rule' });
    expect(sections.at(-1)).toMatch(/联系我们$/);
  });

  it('marks the vendor facts still to be filled in and has the blocks its kind needs', () => {
    expect(text).toMatch(PLACEHOLDER);
    if (needs.includes('subheadings')) expect(blocks.some((b) => b.type === 'heading' && b.level === 3)).toBe(true);
    if (needs.includes('tables')) expect(blocks.some((b) => b.type === 'table')).toBe(true);
  });
});

describe('the privacy policy', () => {
  const text = readDoc('privacy_policy');
  it.each([
    ['sensitive photos', /\*\*您上传的照片可能包含人脸[^*]*敏感个人信息/],
    ['what stays local', /只保存在您电脑上的信息/],
    ['retention', /保存期限/],
    ['processors', /受托方/],
    ['rights', /您的权利/],
    ['purposes', /使用目的/],
    ['the update check', /检查更新/],
  ])('covers %s', (_, pattern) => expect(text).toMatch(pattern));
});

describe('the copyright notice', () => {
  const blocks = renderLegalMarkdown(readDoc('copyright'));
  const components = blocks
    .filter((b): b is Extract<LegalBlock, { type: 'table' }> => b.type === 'table' && b.header.at(-1) === '许可证')
    .flatMap((t) => t.rows);
  it.each([
    'WebKitGTK',
    'libsodium',
    'libarchive',
    'libcurl',
    'SQLite',
    'CGAL',
    'Open CASCADE Technology',
    'React',
    'three.js',
    'PrusaSlicer',
  ])('names %s with its licence', (name) => {
    const row = components.find((r) => r[0].split('、').includes(name) || r[0] === name);
    expect(row?.at(-1)).toBeTruthy();
  });
});
