// The drop zone: which selections reach the page and which message refuses the others, by picker
// and by drop, and nothing at all while disabled.
import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../services/feedback/toast';
import { FileUpload } from './FileUpload';

const file = (name: string, type: string, size = 10) => {
  const f = new File(['x'], name, { type });
  Object.defineProperty(f, 'size', { value: size });
  return f;
};
const MB = 1024 * 1024;
const toasts = () => useToastStore.getState().toasts.map((t) => t.message);

beforeEach(() => useToastStore.setState({ toasts: [] }));

describe('FileUpload', () => {
  it.each([
    ['one PNG', [file('a.png', 'image/png')], {}, null],
    ['a PDF', [file('doc.pdf', 'application/pdf')], {}, '不支持的文件格式: doc.pdf'],
    ['a 9 MB PNG', [file('big.png', 'image/png', 9 * MB)], {}, 'big.png 超过 8MB 限制'],
    ['two files with one allowed', [file('a.png', 'image/png'), file('b.png', 'image/png')], {}, '最多上传 1 个文件'],
    [
      'count before size before type',
      [file('x.pdf', 'application/pdf', 9 * MB), file('y.png', 'image/png')],
      { maxFiles: 2 },
      'x.pdf 超过 8MB 限制',
    ],
    ['a smaller limit', [file('c.jpg', 'image/jpeg', 3 * MB)], { maxSize: 2 * MB }, 'c.jpg 超过 2MB 限制'],
    [
      'a type of a narrower accept',
      [file('c.webp', 'image/webp')],
      { accept: 'image/png' },
      '不支持的文件格式: c.webp',
    ],
  ])('%s', (_name, files, props, refusal) => {
    const onFilesSelected = vi.fn();
    const { container } = render(<FileUpload onFilesSelected={onFilesSelected} {...props} />);
    fireEvent.change(container.querySelector('input[type="file"]')!, { target: { files } });
    if (refusal === null) expect(onFilesSelected).toHaveBeenCalledWith(files);
    else {
      expect(onFilesSelected).not.toHaveBeenCalled();
      expect(toasts()).toEqual([refusal]);
    }
  });

  it('a drop is taken like a pick, and ignored while disabled', () => {
    const onFilesSelected = vi.fn();
    const files = [file('a.png', 'image/png')];
    const { rerender } = render(<FileUpload onFilesSelected={onFilesSelected} />);
    fireEvent.drop(screen.getByTestId('file-upload'), { dataTransfer: { files } });
    expect(onFilesSelected).toHaveBeenCalledTimes(1);
    rerender(<FileUpload onFilesSelected={onFilesSelected} disabled />);
    fireEvent.drop(screen.getByTestId('file-upload'), { dataTransfer: { files } });
    expect(onFilesSelected).toHaveBeenCalledTimes(1);
  });

  it('shows its limits unless compact; several files only when allowed', () => {
    const { container, rerender } = render(<FileUpload onFilesSelected={() => {}} />);
    expect(screen.getByText('点击或拖拽上传图片')).toBeInTheDocument();
    expect(screen.getByText('JPG / PNG / WebP，最大 8MB')).toBeInTheDocument();
    expect(container.querySelector('input')!.multiple).toBe(false);
    rerender(<FileUpload onFilesSelected={() => {}} compact placeholder="+" maxFiles={3} />);
    expect(screen.queryByText(/JPG \/ PNG/)).toBeNull();
    expect(screen.getByText('+')).toBeInTheDocument();
    expect(container.querySelector('input')!.multiple).toBe(true);
  });
});
