// The "下一步操作" panel: the pipeline's suggested next steps after a tool page's result.
import { useNavigate } from 'react-router-dom';
import { usePipelineStore, type PipelineAction } from '../../stores/usePipelineStore';
import { handModelTo, type HandedModel } from './modelHandOver';

export interface PipelineActionBarProps {
  /** The route of the page showing the bar; a suggestion leading there is left out. */
  currentPath?: string;
  /** The page's own actions, placed after the suggestions. */
  extraActions?: PipelineAction[];
  /** Show only `extraActions`. */
  replaceDefault?: boolean;
  /**
   * The page's model (its result while that was made from the input shown, else its input; see
   * `pageModel`): a click makes it the input of the page it opens. Without one the page opens on
   * what it holds.
   */
  model?: HandedModel | null;
}

/** The "下一步操作" panel: where the pipeline suggests going next from this page. */
export function PipelineActionBar({
  currentPath,
  extraActions,
  replaceDefault = false,
  model,
}: PipelineActionBarProps) {
  const navigate = useNavigate();
  // Subscribing to the slots and flags redraws the bar whenever what the suggestions depend on changes.
  usePipelineStore((s) => s.data);
  usePipelineStore((s) => s.completed);
  const pipeline = usePipelineStore.getState();
  const availableModel = pipeline.getAvailableModel();
  const sourceImage = pipeline.data?.sourceImage;

  const suggestions = replaceDefault
    ? []
    : pipeline.getNextActions().filter((a) => !currentPath || a.path !== currentPath);
  const actions = [...suggestions, ...(extraActions ?? [])].slice(0, 4);

  if (!sourceImage && !availableModel && actions.length === 0) return null;

  return (
    <section className="mt-6 rounded-xl border border-gray-800 bg-gray-900 p-4" data-testid="pipeline-action-bar">
      <header className="mb-3 flex items-center gap-2">
        <span className="text-brand-500" aria-hidden="true">
          ➜
        </span>
        <h3 className="text-sm font-semibold text-white">下一步操作</h3>
        {availableModel ? (
          <span className="rounded-full bg-green-500/15 px-2 py-0.5 text-xs text-green-400">模型就绪</span>
        ) : sourceImage ? (
          <span className="rounded-full bg-blue-500/15 px-2 py-0.5 text-xs text-blue-400">图片就绪</span>
        ) : null}
      </header>
      <div className="grid grid-cols-4 gap-3">
        {actions.map((action) => (
          <button
            key={action.path + action.label}
            type="button"
            data-primary={action.primary ? 'true' : 'false'}
            onClick={() => {
              handModelTo(action.path, model);
              navigate(action.path);
            }}
            className={
              'rounded-lg border p-3 text-left transition-colors ' +
              (action.primary
                ? 'border-brand-500 bg-brand-500/10 hover:bg-brand-500/20'
                : 'border-gray-700 bg-gray-800/50 hover:bg-gray-800')
            }
          >
            <div className="text-sm font-medium text-white">
              <span className="mr-1.5">{action.icon}</span>
              {action.label}
            </div>
            <div className="mt-1 text-xs text-gray-500">{action.desc}</div>
          </button>
        ))}
      </div>
    </section>
  );
}
