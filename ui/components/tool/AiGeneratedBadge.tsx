// The AI-generated content label.
export interface AiGeneratedBadgeProps {
  contentType?: string;
  className?: string;
}

/** The explicit label that AI-generated content must carry. */
export function AiGeneratedBadge({ contentType = '图片', className = '' }: AiGeneratedBadgeProps) {
  const notice = '该' + contentType + '由人工智能生成，依据《互联网信息服务深度合成管理规定》添加显式标识';
  return (
    <span
      title={notice}
      aria-label={notice}
      role="note"
      className={`inline-flex select-none items-center gap-1 rounded-full bg-violet-500/15 px-2 py-0.5 text-xs text-violet-300 ${className}`}
    >
      <span aria-hidden="true">◆</span>
      AI 生成
    </span>
  );
}
