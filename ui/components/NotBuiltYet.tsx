// The stand-in a page shows until its own content is built.
import { usePageInfo } from './pageInfo';

/** The panel of a page whose own content is not built yet; it says so plainly, under the page's title. */
export function NotBuiltYet() {
  const { title, path } = usePageInfo();
  return (
    <section
      className="mx-auto mt-8 max-w-xl rounded-xl border border-dashed border-amber-500/50 bg-gray-900 p-6"
      data-testid="not-built-yet"
    >
      <div className="mb-2 inline-block rounded bg-amber-500/15 px-2 py-0.5 text-xs text-amber-400">尚未实现</div>
      <h1 className="mb-2 text-lg font-semibold text-white">{title}</h1>
      <p className="text-sm text-gray-400">
        此页面尚在建设中（not built yet），将在后续版本中提供。路径：<code className="text-gray-300">{path}</code>
      </p>
    </section>
  );
}
