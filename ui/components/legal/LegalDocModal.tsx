// The window that loads and shows one legal document.
import { Fragment, useEffect, useState } from 'react';
import { LEGAL_DOCS, legalBaseUrl } from '../../services/legal';
import type { LegalDocKey } from '../../services/legal';
import { inlinePieces, renderLegalMarkdown } from './legalMarkdown';
import type { LegalBlock } from './legalMarkdown';

const FAILED = '文档加载失败，请检查网络或稍后重试';

function Inline({ text }: { text: string }) {
  return (
    <>
      {inlinePieces(text).map((p, i) =>
        p.bold ? (
          <strong key={i} className="font-semibold text-white">
            {p.text}
          </strong>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </>
  );
}

const HEADING_LOOK = {
  1: 'mb-3 text-xl font-bold text-white',
  2: 'mb-2 mt-5 text-lg font-semibold text-white',
  3: 'mb-2 mt-3 text-base font-semibold text-gray-300',
  4: 'mb-2 mt-3 text-base font-semibold text-gray-300',
} as const;

function Block({ block }: { block: LegalBlock }) {
  switch (block.type) {
    case 'heading': {
      const Tag = `h${block.level}` as 'h1';
      return (
        <Tag className={HEADING_LOOK[block.level]}>
          <Inline text={block.text} />
        </Tag>
      );
    }
    case 'rule':
      return <hr className="my-4 border-gray-800" />;
    case 'table':
      return (
        <div className="my-3 overflow-x-auto">
          <table className="w-full border-collapse text-xs">
            <thead>
              <tr>
                {block.header.map((c, i) => (
                  <th key={i} className="border border-gray-700 bg-gray-800 px-2 py-1 text-left">
                    <Inline text={c} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {block.rows.map((row, r) => (
                <tr key={r} className={r % 2 === 1 ? 'bg-gray-800/50' : ''}>
                  {row.map((c, i) => (
                    <td key={i} className="border border-gray-700 px-2 py-1">
                      <Inline text={c} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'quote':
      return (
        <blockquote className="my-3 rounded border-l-4 border-brand-500 bg-gray-800/50 px-3 py-2 text-gray-400">
          {block.lines.map((l, i) => (
            <p key={i} className="min-h-[1em]">
              <Inline text={l} />
            </p>
          ))}
        </blockquote>
      );
    case 'list':
      return (
        <ul className="my-2 list-disc space-y-1 pl-5">
          {block.items.map((item, i) => (
            <li key={i}>
              <Inline text={item} />
            </li>
          ))}
        </ul>
      );
    case 'paragraph':
      return (
        <p className="my-2 leading-relaxed">
          <Inline text={block.text} />
        </p>
      );
  }
}

/** Loads one legal document and shows it; every opening loads it again. */
export function LegalDocModal({ doc, onClose }: { doc: LegalDocKey; onClose: () => void }) {
  // What is known is tagged with its document: another document shows "加载中…" until it loads.
  const [loaded, setLoaded] = useState<{ doc: LegalDocKey; blocks: LegalBlock[] | null; failed: boolean } | null>(null);
  const { blocks, failed } = loaded?.doc === doc ? loaded : { blocks: null, failed: false };

  useEffect(() => {
    let current = true;
    fetch(legalBaseUrl() + LEGAL_DOCS[doc].file)
      .then((res) => {
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        return res.text();
      })
      .then((text) => current && setLoaded({ doc, blocks: renderLegalMarkdown(text), failed: false }))
      .catch(() => current && setLoaded({ doc, blocks: null, failed: true }));
    return () => {
      current = false;
    };
  }, [doc]);

  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60 p-4">
      <div
        role="dialog"
        aria-label={LEGAL_DOCS[doc].title}
        className="flex max-h-[85vh] w-full max-w-[42rem] flex-col rounded-xl border border-gray-800 bg-gray-900 shadow-2xl"
      >
        <div className="flex items-center border-b border-gray-800 px-5 py-3">
          <h2 className="font-semibold text-white">{LEGAL_DOCS[doc].title}</h2>
          <button type="button" aria-label="关闭" className="ml-auto text-gray-400 hover:text-white" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="flex-1 overflow-y-auto px-5 py-4 text-sm text-gray-300">
          {failed ? (
            <p className="py-8 text-center text-red-400">{FAILED}</p>
          ) : blocks === null ? (
            <p className="py-8 text-center text-gray-500">加载中…</p>
          ) : (
            blocks.map((b, i) => <Block key={i} block={b} />)
          )}
        </div>
        <div className="border-t border-gray-800 px-5 py-3 text-right">
          <button
            type="button"
            className="rounded-lg bg-gray-800 px-4 py-1.5 text-sm text-gray-200 hover:bg-gray-700"
            onClick={onClose}
          >
            关闭
          </button>
        </div>
      </div>
    </div>
  );
}
