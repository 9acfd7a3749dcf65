/**
 * The image drop zone of the AI pages: a click opens the file picker, a drop takes the dropped
 * files. A selection is checked (count, size, type; the first failing rule is the one message)
 * before the page receives it.
 */
import { useRef, useState, type DragEvent } from 'react';
import { createLogger } from '../services/logger';
import { toast } from '../services/feedback/toast';

const log = createLogger('Ai3D');

export const MAX_UPLOAD_SIZE = 8 * 1024 * 1024;
export const DEFAULT_ACCEPT = 'image/jpeg,image/png,image/webp';

export interface FileUploadProps {
  onFilesSelected(files: File[]): void;
  maxFiles?: number;
  maxSize?: number;
  accept?: string;
  placeholder?: string;
  disabled?: boolean;
  compact?: boolean;
}

const mib = (bytes: number) => Math.round(bytes / (1024 * 1024));

/** The message that refuses a selection, or null when it is taken. */
export function selectionRefusal(
  files: File[],
  { maxFiles = 1, maxSize = MAX_UPLOAD_SIZE, accept = DEFAULT_ACCEPT } = {},
): string | null {
  if (files.length > maxFiles) return `最多上传 ${maxFiles} 个文件`;
  const tooLarge = files.find((f) => f.size > maxSize);
  if (tooLarge) return `${tooLarge.name} 超过 ${mib(maxSize)}MB 限制`;
  const types = accept.split(',').map((t) => t.trim());
  const wrongType = files.find((f) => !types.includes(f.type));
  if (wrongType) return `不支持的文件格式: ${wrongType.name}`;
  return null;
}

export function FileUpload({
  onFilesSelected,
  maxFiles = 1,
  maxSize = MAX_UPLOAD_SIZE,
  accept = DEFAULT_ACCEPT,
  placeholder = '点击或拖拽上传图片',
  disabled = false,
  compact = false,
}: FileUploadProps) {
  const input = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);

  const take = (list: FileList | null | undefined) => {
    const files = Array.from(list ?? []);
    if (files.length === 0) return;
    const refusal = selectionRefusal(files, { maxFiles, maxSize, accept });
    if (refusal) {
      log.warn('文件未通过检查:', refusal);
      toast.error(refusal);
      return;
    }
    onFilesSelected(files);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    if (!disabled) take(e.dataTransfer?.files);
  };

  return (
    <div
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-disabled={disabled}
      aria-label={placeholder}
      data-testid="file-upload"
      onClick={() => !disabled && input.current?.click()}
      onKeyDown={(e) => {
        if (!disabled && (e.key === 'Enter' || e.key === ' ')) input.current?.click();
      }}
      onDragOver={(e) => {
        e.preventDefault();
        if (!disabled) setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
      className={
        'flex cursor-pointer select-none flex-col items-center justify-center rounded-lg border-2 border-dashed text-center transition-colors ' +
        (compact ? 'aspect-square w-full p-1 text-lg ' : 'gap-2 px-4 py-6 text-sm ') +
        (dragging ? 'border-brand-500 bg-brand-500/10 ' : 'border-gray-600 hover:border-gray-500 ') +
        (disabled ? 'pointer-events-none opacity-50' : 'text-gray-300')
      }
    >
      <input
        ref={input}
        type="file"
        hidden
        accept={accept}
        multiple={maxFiles > 1}
        disabled={disabled}
        onChange={(e) => {
          take(e.target.files);
          // The same file may be chosen again.
          e.target.value = '';
        }}
      />
      {!compact && (
        <svg
          aria-hidden="true"
          viewBox="0 0 24 24"
          className="h-8 w-8 text-gray-500"
          fill="none"
          stroke="currentColor"
          strokeWidth="1.5"
        >
          <path
            d="M12 16V4m0 0l-4 4m4-4l4 4M4 16v2a2 2 0 002 2h12a2 2 0 002-2v-2"
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </svg>
      )}
      <span>{placeholder}</span>
      {!compact && <span className="text-xs text-gray-500">{`JPG / PNG / WebP，最大 ${mib(maxSize)}MB`}</span>}
    </div>
  );
}
