// The small Markdown renderer of the legal documents.
import { describe, expect, it } from 'vitest';
import { inlinePieces, renderLegalMarkdown } from './legalMarkdown';

describe('renderLegalMarkdown', () => {
  it('reads the common build of a document', () => {
    const doc = [
      '# Corvela用户服务协议',
      '**版本：** V1.3',
      '**更新日期：** 2026年1月1日',
      '**生效日期：** 2026年1月8日',
      '',
      '> 请仔细阅读。',
      '>',
      '> 第二行',
      '',
      '## 目录',
      '- [一、总则](#一总则)',
      '- [二、账号](#二账号)',
      '',
      '---',
      '## 一、总则',
      '<!-- a note',
      '1. 第一条 继续',
      '',
      '- 甲',
      '* 乙',
      '   - 丙',
    ].join('\r\n');
    expect(renderLegalMarkdown(doc)).toEqual([
      { type: 'heading', level: 1, text: 'Corvela用户服务协议' },
      { type: 'paragraph', text: '**版本：** V1.3 **更新日期：** 2026年1月1日 **生效日期：** 2026年1月8日' },
      { type: 'quote', lines: ['请仔细阅读。', '', '第二行'] },
      { type: 'heading', level: 2, text: '目录' },
      { type: 'rule' },
      { type: 'heading', level: 2, text: '一、总则' },
      { type: 'paragraph', text: '1. 第一条 继续' },
      { type: 'list', items: ['甲', '乙', '丙'] },
    ]);
  });

  it.each([
    ['five hashes are no heading', '##### 小节', [{ type: 'paragraph', text: '##### 小节' }]],
    ['a hash without a blank is no heading', '#标题', [{ type: 'paragraph', text: '#标题' }]],
    [
      'a paragraph stops at a rule',
      'a\nb\n----\nc',
      [{ type: 'paragraph', text: 'a b' }, { type: 'rule' }, { type: 'paragraph', text: 'c' }],
    ],
    [
      'a link in a paragraph stays literal',
      '见[此处](https://x)',
      [{ type: 'paragraph', text: '见[此处](https://x)' }],
    ],
    [
      'a table without a separator row takes its first row as the header',
      '| a | b |\n| 1 | 2 |\n| 3 | 4 |',
      [
        {
          type: 'table',
          header: ['a', 'b'],
          rows: [
            ['1', '2'],
            ['3', '4'],
          ],
        },
      ],
    ],
    [
      'separator rows are dropped wherever they stand',
      '| a | b |\n|---|:-:|\n| 1 | 2 |\n| --- | --- |\n| 3 |',
      [{ type: 'table', header: ['a', 'b'], rows: [['1', '2'], ['3']] }],
    ],
    ['a table of separator rows only is empty', '|---|---|\n| :-- |', [{ type: 'table', header: [], rows: [] }]],
  ])('%s', (_case, text, blocks) => {
    expect(renderLegalMarkdown(text)).toEqual(blocks);
  });
});

describe('bold pieces', () => {
  it.each([
    [
      '**甲**和**乙**',
      [
        { text: '甲', bold: true },
        { text: '和', bold: false },
        { text: '乙', bold: true },
      ],
    ],
    ['开头**未闭合', [{ text: '开头**未闭合', bold: false }]],
    ['****', [{ text: '****', bold: false }]],
    [
      'a **b** c',
      [
        { text: 'a ', bold: false },
        { text: 'b', bold: true },
        { text: ' c', bold: false },
      ],
    ],
  ])('%s', (text, pieces) => {
    expect(inlinePieces(text)).toEqual(pieces);
  });
});
