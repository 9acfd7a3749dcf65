// The "导出" button of a tool's report: saves the report as a text file and tells how that went.
import { toast } from '../../services/feedback/toast';
import { saveTextAs } from '../../services/saveImage';

export function ReportExportButton({
  title,
  report,
}: {
  /** "修复报告": the file dialog's filter and the toast's subject. */
  title: string;
  /** Read when the button is pressed. */
  report(): { text: string; fileName: string };
}) {
  const exportReport = async () => {
    const { text, fileName } = report();
    const outcome = await saveTextAs(text, fileName, { filterName: title });
    if (outcome === 'saved') toast.success(`${title}已导出`);
    else if (outcome === 'error') toast.error('报告导出失败，请重试');
  };
  return (
    <button
      type="button"
      className="rounded-md bg-gray-800 px-2.5 py-1 text-xs text-gray-200 hover:bg-gray-700"
      onClick={() => void exportReport()}
    >
      导出
    </button>
  );
}
