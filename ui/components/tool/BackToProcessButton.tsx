// The tool pages' way back to the model tools hub.
import { useNavigate } from 'react-router-dom';

/** The way back from a tool page to the model tools hub. */
export function BackToProcessButton() {
  const navigate = useNavigate();
  return (
    <button
      type="button"
      title="返回模型处理"
      aria-label="返回模型处理"
      onClick={() => navigate('/modeling/process')}
      className="flex h-8 w-8 items-center justify-center rounded-lg border border-gray-700 bg-gray-800 text-gray-300 hover:bg-gray-700 hover:text-white"
    >
      ←
    </button>
  );
}
