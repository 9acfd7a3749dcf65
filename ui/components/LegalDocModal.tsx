import { useEffect, useState } from 'react';
import { LEGAL_DOCS, legalBaseUrl } from '../shell/legal';
import type { LegalDocKey } from '../shell/legal';

const FAILED = '文档加载失败，请检查网络或稍后重试';

/** Loads one legal document and shows it; every opening loads it again. */
export function LegalDocModal({ doc, onClose }: { doc: LegalDocKey; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let current = true;
    setText(null);
    setFailed(false);
    fetch(legalBaseUrl() + LEGAL_DOCS[doc].file)
      .then((res) => {
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        return res.text();
      })
      .then((t) => current && setText(t))
      .catch(() => current && setFailed(true));
    return () => {
      current = false;
    };
  }, [doc]);

  return (
    <div className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60 p-4">
      <div role="dialog" aria-label={LEGAL_DOCS[doc].title}
        className="flex max-h-[85vh] w-full max-w-[42rem] flex-col rounded-xl border border-gray-800 bg-gray-900 shadow-2xl">
        <div className="flex items-center border-b border-gray-800 px-5 py-3">
          <h2 className="font-semibold text-white">{LEGAL_DOCS[doc].title}</h2>
          <button type="button" aria-label="关闭" className="ml-auto text-gray-400 hover:text-white" onClick={onClose}>✕</button>
        </div>
        <div className="flex-1 overflow-y-auto px-5 py-4 text-sm text-gray-300">
          {failed ? (
            <p className="py-8 text-center text-red-400">{FAILED}</p>
          ) : text === null ? (
            <p className="py-8 text-center text-gray-500">加载中…</p>
          ) : (
            text.split(/\r?\n/).filter((l) => l.trim()).map((line, i) => <p key={i} className="mb-2">{line}</p>)
          )}
        </div>
        <div className="border-t border-gray-800 px-5 py-3 text-right">
          <button type="button" className="rounded-lg bg-gray-800 px-4 py-1.5 text-sm text-gray-200 hover:bg-gray-700" onClick={onClose}>关闭</button>
        </div>
      </div>
    </div>
  );
}
