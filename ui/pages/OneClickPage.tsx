// The one-click page: one photo through pre-processing, cloud modelling, repair, conversion and
// slicing, with a pause before the paid generation and one before slicing.
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { FileUpload } from '../components/FileUpload';
import { handModelTo } from '../components/tool/modelHandOver';
import { toast } from '../services/feedback/toast';
import { lastSegment } from '../services/toolOutput';
import { baseName } from '../stores/oneClickSteps';
import { useBambuPrintStore } from '../stores/printing/useBambuPrintStore';
import { useSizeToolStore } from '../stores/modeling/useSizeToolStore';
import {
  ENGINE_NOTES,
  STEP_META,
  STEP_ORDER,
  useOneClickStore,
  type StepId,
  type StepRecord,
} from '../stores/useOneClickStore';
import { Spinner } from '../components/ui/Spinner';

const BUTTON = 'rounded-lg px-4 py-2 text-sm font-medium';
const PRIMARY = `${BUTTON} bg-blue-600 text-white hover:bg-blue-500`;
const SECONDARY = `${BUTTON} bg-gray-700 text-gray-200 hover:bg-gray-600`;

const noteOf = (record: StepRecord) => (record.engine ? ENGINE_NOTES[record.engine] : undefined);

function StepBar() {
  const steps = useOneClickStore((s) => s.steps);
  const current = useOneClickStore((s) => s.currentStep);
  return (
    <ol className="flex items-center gap-1" aria-label="流程步骤">
      {STEP_ORDER.map((id, i) => {
        const record = steps[id];
        const glyph = record.status === 'success' ? '✅' : record.status === 'error' ? '❌' : STEP_META[id].icon;
        return (
          <li key={id} className="flex flex-1 items-center gap-1">
            <div
              data-step={id}
              aria-current={id === current ? 'step' : undefined}
              className={
                'flex flex-col items-center rounded-lg px-2 py-1 text-xs ' +
                (id === current ? 'bg-blue-600/20 text-white ring-1 ring-blue-500' : 'text-gray-400')
              }
            >
              <span className="text-lg">{glyph}</span>
              <span>{STEP_META[id].label}</span>
              {record.elapsed ? <span className="text-gray-500">{record.elapsed}s</span> : null}
            </div>
            {i < STEP_ORDER.length - 1 && (
              <div className={'h-0.5 flex-1 ' + (record.status === 'success' ? 'bg-green-500' : 'bg-gray-700')} />
            )}
          </li>
        );
      })}
    </ol>
  );
}

function StatusBox({ id, record }: { id: StepId; record: StepRecord }) {
  const paused = useOneClickStore((s) => s.paused);
  const progress = useOneClickStore((s) => s.stepProgress);
  const phase = useOneClickStore((s) => s.stepPhase);
  const label = STEP_META[id].label;
  const body = {
    running: (
      <div className="space-y-2">
        <div className="flex items-center gap-2">
          <Spinner size="small" tone="border-gray-500 border-t-blue-500" />
          <span>{phase || '正在' + label + '...'}</span>
          <span className="ml-auto">{progress}%</span>
        </div>
        <div className="h-1.5 rounded bg-gray-700">
          <div className="h-1.5 rounded bg-blue-500" style={{ width: `${progress}%` }} />
        </div>
      </div>
    ),
    pending: <span>{paused ? '⏸ 等待确认后继续' : '等待开始'}</span>,
    success: (
      <span>
        {'✅ ' + label + '完成'}
        {record.elapsed ? ' (耗时 ' + record.elapsed + 's)' : ''}
      </span>
    ),
    error: <span className="text-red-400">{'❌ ' + (record.error || '步骤执行失败')}</span>,
  }[record.status];
  return (
    <div role="status" data-testid="step-status" className="rounded-lg bg-gray-900 p-3 text-sm text-gray-200">
      {body}
    </div>
  );
}

function FinalScreen() {
  const navigate = useNavigate();
  const gcodePath = useOneClickStore((s) => s.ctx.gcodePath);
  const slice = useOneClickStore((s) => s.steps.slice);
  const notice = slice.warning ?? noteOf(slice);
  return (
    <div className="flex flex-col items-center gap-3 py-6 text-center">
      <div className="text-4xl">🎉</div>
      <h2 className="text-lg font-semibold text-white">流程完成！</h2>
      <p className="text-sm text-gray-300">
        {gcodePath ? 'G-code 已生成，可直接下发打印' : '模型文件已生成，切片需安装切片器后完成'}
      </p>
      {notice && <div className="rounded-lg bg-amber-900/40 p-2 text-xs text-amber-200">{'⚠️ ' + notice}</div>}
      <div className="flex flex-wrap justify-center gap-2">
        <button type="button" className={SECONDARY} onClick={() => navigate('/modeling/ai-generate')}>
          在 3D 预览中查看
        </button>
        <button
          type="button"
          className={PRIMARY + ' disabled:cursor-not-allowed disabled:opacity-50'}
          disabled={!gcodePath}
          aria-describedby={gcodePath ? undefined : 'print-needs-gcode'}
          onClick={() => {
            // The printer page sends this run's G-code, whatever it showed before.
            if (gcodePath) useBambuPrintStore.getState().setGcode(gcodePath, lastSegment(gcodePath), 'oneclick');
            navigate('/printing/bambu');
          }}
        >
          📡 下发到 Bambu 打印
        </button>
        <button type="button" className={SECONDARY} onClick={() => navigate('/assets/models')}>
          保存到模型库
        </button>
      </div>
      {/* Said in words, not as a tooltip: a disabled button's native tooltip shows up empty. */}
      {!gcodePath && (
        <p id="print-needs-gcode" className="text-xs text-gray-400">
          需先生成 G-code 才能下发打印
        </p>
      )}
    </div>
  );
}

function DetailsList() {
  const steps = useOneClickStore((s) => s.steps);
  const current = useOneClickStore((s) => s.currentStep);
  const statusLine = (r: StepRecord) =>
    ({
      pending: '等待中',
      running: '处理中...',
      success: '✅ 完成' + (r.elapsed ? ' (' + r.elapsed + 's)' : ''),
      error: '❌ ' + (r.error || '失败'),
    })[r.status];
  return (
    <section className="w-72 shrink-0 rounded-xl bg-gray-800 p-4" aria-label="流程详情">
      <h2 className="mb-3 text-sm font-semibold text-white">流程详情</h2>
      <ul className="space-y-2">
        {STEP_ORDER.map((id) => {
          const r = steps[id];
          const note = noteOf(r);
          return (
            <li key={id} data-detail={id} className="flex items-start gap-2 text-xs">
              <span>{STEP_META[id].icon}</span>
              <div className="min-w-0 flex-1">
                <div className={id === current ? 'font-semibold text-blue-300' : 'text-gray-300'}>
                  {STEP_META[id].label}
                </div>
                <div className="text-gray-400">{statusLine(r)}</div>
                {(note || r.warning) && (
                  <div className="truncate text-amber-300" title={r.warning ?? note}>
                    {'⚠️ ' + (note ?? r.warning)}
                  </div>
                )}
              </div>
              {r.output && <span className="max-w-[7rem] truncate text-gray-500">{r.output}</span>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export default function OneClickPage() {
  const navigate = useNavigate();
  const run = useOneClickStore();
  const { currentStep, steps, running, paused, imageUrl, ctx } = run;
  const record = steps[currentStep];
  // The step this page started by itself, so that each step starts once when it becomes current.
  const startedHere = useRef<StepId | null>(null);

  useEffect(() => {
    if (running || paused || currentStep === 'upload' || currentStep === 'done') return;
    if (record.status === 'success' || record.status === 'error' || startedHere.current === currentStep) return;
    startedHere.current = currentStep;
    void useOneClickStore.getState().runCurrentStep();
  }, [running, paused, currentStep, record.status]);

  const restart = () => {
    startedHere.current = null;
    useOneClickStore.getState().reset();
    toast.info('流程已重置');
  };
  const resume = () => useOneClickStore.getState().setPaused(false);
  // A model too large for the printer: the size tool opens on the run's STL and writes a copy of
  // it, which the run then slices (see `takeScaledCopy`); the user's own switch stays as it was.
  const openSizeTool = (stlPath: string) => {
    handModelTo('/modeling/size-tool', { path: stlPath, name: baseName(stlPath) });
    useSizeToolStore.getState().askCopyOf(stlPath);
    navigate('/modeling/size-tool');
  };
  const retry = () => {
    startedHere.current = null;
    if (useOneClickStore.getState().retry()) {
      startedHere.current = currentStep;
      void useOneClickStore.getState().runCurrentStep();
    }
  };

  const note = noteOf(record);
  const uploading = steps.upload.status === 'running';

  return (
    <div className="flex h-full flex-col gap-4 overflow-auto p-6">
      <header className="flex items-start">
        <div>
          <h1 className="text-xl font-bold text-white">一键出片</h1>
          <p className="text-sm text-gray-400">上传照片，AI 自动完成从建模到打印准备的全流程</p>
        </div>
        {currentStep !== 'upload' && (
          <button type="button" className={`ml-auto ${SECONDARY}`} onClick={restart}>
            重新开始
          </button>
        )}
      </header>

      <StepBar />

      <div className="flex min-h-0 gap-4">
        <section className="flex-1 space-y-4 rounded-xl bg-gray-800 p-5">
          {currentStep === 'upload' && !imageUrl ? (
            <>
              <h2 className="text-base font-semibold text-white">上传你的照片</h2>
              <FileUpload
                placeholder="拖放或点击上传一张清晰的人物照片"
                disabled={uploading}
                onFilesSelected={(files) => void useOneClickStore.getState().choosePhoto(files)}
              />
              <p className="text-xs text-gray-400">支持 JPG / PNG，建议使用正面半身照获得最佳效果</p>
            </>
          ) : currentStep === 'done' ? (
            <FinalScreen />
          ) : (
            <>
              <h2 className="text-base font-semibold text-white">
                {STEP_META[currentStep].icon + ' ' + STEP_META[currentStep].label}
              </h2>
              {imageUrl && <img src={imageUrl} alt="输入照片" className="max-h-64 rounded-lg object-contain" />}
              <StatusBox id={currentStep} record={record} />
              {record.note && (
                <p className="rounded-lg bg-blue-900/30 p-3 text-xs text-blue-200" data-testid="step-note">
                  {record.note}
                </p>
              )}
              {(note || record.warning) && (
                <div className="rounded-lg bg-amber-900/40 p-3 text-xs text-amber-200">
                  {note && <div>{'⚠️ ' + note}</div>}
                  {record.warning && <div>{record.warning}</div>}
                </div>
              )}
              {paused && currentStep === 'generate' && (
                <div className="space-y-3 rounded-lg bg-blue-900/30 p-3 text-sm text-gray-200">
                  <p>照片预处理完成，下一步开始 AI 3D 建模</p>
                  <p className="text-xs text-gray-400">建模在云端执行，将按 AI 3D 生成规则扣除金币，通常需要几分钟。</p>
                  <div className="flex gap-2">
                    <button type="button" className={PRIMARY} onClick={resume}>
                      开始 AI 建模
                    </button>
                    <button type="button" className={SECONDARY} onClick={restart}>
                      取消
                    </button>
                  </div>
                </div>
              )}
              {paused && currentStep === 'slice' && (
                <div className="space-y-3 rounded-lg bg-blue-900/30 p-3 text-sm text-gray-200">
                  <p>格式转换已完成！请确认是否继续切片。</p>
                  <div className="flex gap-2">
                    <button type="button" className={PRIMARY} onClick={resume}>
                      继续切片
                    </button>
                    <button
                      type="button"
                      className={SECONDARY}
                      onClick={() => {
                        // The slice starts when this page is shown again, with the settings made there.
                        startedHere.current = 'slice';
                        resume();
                        navigate('/printing/slice');
                      }}
                    >
                      手动配置切片
                    </button>
                  </div>
                </div>
              )}
              {record.status === 'error' && (
                <div className="flex gap-3">
                  <button type="button" className={PRIMARY} onClick={retry}>
                    重试
                  </button>
                  {currentStep === 'slice' && ctx.stlPath && (
                    <button type="button" className={SECONDARY} onClick={() => openSizeTool(ctx.stlPath!)}>
                      打开尺寸工具
                    </button>
                  )}
                </div>
              )}
            </>
          )}
        </section>
        <DetailsList />
      </div>
    </div>
  );
}
