// The relief page: a picture turned into a printable plate by the bridge, shown in the viewer, saved
// where the user chooses, and handed to the slicing page.
import { useNavigate } from 'react-router-dom';
import { RunButtons, LabeledSlider } from '../../components/tool/controls';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { RunResultSection, SaveOutputButton, useSaveOutput } from '../../components/tool/RunResult';
import { ToolViewer } from '../../components/tool/ToolViewer';
import { useImagePreview } from '../../components/useImagePreview';
import { toast } from '../../services/feedback/toast';
import { selectFile } from '../../services/host';
import { lastSegment } from '../../services/toolOutput';
import { fmtGrouped, fmtSeconds } from '../../services/units';
import {
  plateName,
  RELIEF_DETAILS,
  reliefFieldReading,
  reliefHandOn,
  useReliefStore,
  type ReliefNumberKey,
} from '../../stores/modeling/useReliefStore';
import { handModelTo } from '../../components/tool/modelHandOver';
import { AlertBox } from '../../components/ui/AlertBox';
import { buttonLook } from '../../components/ui/buttons';
import { NumberField } from '../../components/ui/NumberField';
import { ChoiceButtons } from '../../components/ui/ChoiceButtons';

const IMAGE_FILTERS = [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }];

/** The picture's name without its extension; a name that is only an extension leaves nothing. */
function imageNameOf(path: string): string {
  const segment = lastSegment(path);
  const dot = segment.lastIndexOf('.');
  return dot < 0 ? segment : segment.slice(0, dot);
}

function ReliefNumberField(props: {
  label: string;
  field: ReliefNumberKey;
  min: number;
  max: number;
  step?: number;
  disabled: boolean;
}) {
  const value = useReliefStore((s) => s.params[props.field]);
  const setParams = useReliefStore((s) => s.setParams);
  return (
    <NumberField
      showsHeldValue
      label={props.label}
      value={value}
      {...reliefFieldReading(props.field)}
      min={props.min}
      max={props.max}
      step={props.step ?? 1}
      disabled={props.disabled}
      onChange={(v) => setParams({ [props.field]: v })}
    />
  );
}

export default function ReliefPage() {
  const store = useReliefStore();
  const { params, result, status, error, progress, phase, previewUrl, imageName } = store;
  const running = status === 'loading';
  const preview = useImagePreview(previewUrl);
  const { saving, save } = useSaveOutput('浮雕模型已保存');
  const navigate = useNavigate();

  const pick = async () => {
    const path = await selectFile(IMAGE_FILTERS).catch(() => null);
    if (path) store.setInputPath(path, imageNameOf(path));
  };

  const download = async () => {
    if (!result?.outputPath) return;
    await save(result.outputPath, plateName(imageName), { fallbackExt: 'stl', filterName: 'STL 模型' });
  };

  const plate = reliefHandOn(store);
  const toSlicing = () => {
    if (!plate) return;
    handModelTo('/printing/slice', plate);
    navigate('/printing/slice');
  };

  const panel = (
    <>
      <PanelSection title="源图片">
        {preview.src ? (
          <img
            src={preview.src}
            alt="源图片"
            onError={preview.onError}
            className="max-h-40 w-full rounded-lg object-contain"
          />
        ) : previewUrl && preview.settled ? (
          <p className="text-xs text-yellow-400">图片预览不可用，请重新选择</p>
        ) : !previewUrl ? (
          <p className="text-xs text-gray-500">尚未选择图片</p>
        ) : null}
      </PanelSection>
      <PanelSection title="尺寸设置">
        <div className="grid grid-cols-2 gap-2">
          <ReliefNumberField label="宽度 (mm)" field="width" min={10} max={500} disabled={running} />
          <ReliefNumberField label="高度 (mm)" field="height" min={10} max={500} disabled={running} />
        </div>
        <div className="mt-2 grid grid-cols-2 gap-2">
          <ReliefNumberField label="凸起高度 (mm)" field="depth" min={1} max={20} step={0.5} disabled={running} />
          <ReliefNumberField
            label="底板厚度 (mm)"
            field="baseThickness"
            min={1}
            max={10}
            step={0.5}
            disabled={running}
          />
        </div>
      </PanelSection>
      <PanelSection title="细节设置">
        <ChoiceButtons
          title="细节层级"
          className="mb-3"
          columns={4}
          options={RELIEF_DETAILS}
          value={params.detailLevel}
          disabled={running}
          onChange={(detailLevel) => store.setParams({ detailLevel })}
        />
        <LabeledSlider
          label="平滑强度"
          shown={params.smoothStrength.toFixed(2)}
          value={params.smoothStrength}
          min={0}
          max={1}
          step={0.05}
          ends={['保留细节', '平滑过渡']}
          disabled={running}
          onChange={(smoothStrength) => store.setParams({ smoothStrength })}
        />
      </PanelSection>
      <RunButtons
        label="生成浮雕"
        busyLabel="生成中..."
        busy={running}
        disabled={!params.inputPath || running}
        onRun={() => void store.generate()}
        onReset={store.reset}
      />
      {status === 'error' && error && (
        <AlertBox testId="tool-error" className="mt-3">
          {error}
        </AlertBox>
      )}
    </>
  );

  return (
    <ToolPageFrame
      title="3D 浮雕"
      subtitle="将 2D 图片转换为 3D 浮雕模型，可配置凸起高度、尺寸和细节级别"
      pipelinePath="/modeling/relief"
      pipelineModel={plate}
    >
      <ToolFileRow
        buttonLabel={params.inputPath ? '重新选择图片' : '选择图片'}
        onPick={() => void pick()}
        disabled={running}
        name={imageName || (params.inputPath ? lastSegment(params.inputPath) : '未选择图片')}
        tooltip={params.inputPath}
      />
      <ToolViewerArea
        heading="3D 浮雕预览"
        panel={panel}
        busy={running ? { phase, progress, fallback: '启动浮雕引擎...' } : null}
        overlays={
          <>
            {preview.src && (
              <img
                src={preview.src}
                alt="源图预览"
                onError={preview.onError}
                className="absolute right-3 top-3 z-[5] h-24 w-24 rounded-lg border border-gray-700 object-cover"
              />
            )}
            {status === 'success' && result && (
              <span className="absolute bottom-3 right-3 z-[5] rounded bg-green-600/80 px-2 py-0.5 text-xs text-white">
                生成完成 · 耗时 {fmtSeconds(result.elapsed)}
              </span>
            )}
          </>
        }
      >
        {result?.outputPath ? (
          <ToolViewer
            key={result.generatedAt}
            modelUrl={result.outputPath}
            formatHint="stl"
            showGrid
            lockCenter
            onError={(message) => toast.error('3D 模型加载失败：' + message)}
          />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 pl-[340px] text-gray-400">
            <div className="text-5xl">🗿</div>
            <p className="text-sm">选择图片并生成浮雕后，将在此显示 3D 预览</p>
            <p className="text-xs text-gray-500">支持 PNG / JPG / WEBP / BMP</p>
          </div>
        )}
      </ToolViewerArea>
      {status === 'success' && result && (
        <RunResultSection testId="relief-result" title="生成结果" elapsed={result.elapsed}>
          <div className="grid grid-cols-4 gap-3">
            {[
              ['宽度', `${result.dimensions.width} mm`],
              ['高度', `${result.dimensions.height} mm`],
              ['凸起高度', `${result.dimensions.depth} mm`],
              ['面数', fmtGrouped(result.faceCount)],
            ].map(([label, value]) => (
              <div key={label} className="rounded-lg bg-gray-950/60 p-3">
                <div className="text-xs text-gray-400">{label}</div>
                <div className="text-lg text-white">{value}</div>
              </div>
            ))}
          </div>
          <div className="mt-4 flex gap-2">
            <SaveOutputButton saving={saving} disabled={!result.outputPath} onClick={() => void download()}>
              下载浮雕模型
            </SaveOutputButton>
            <button type="button" disabled={!result.outputPath} onClick={toSlicing} className={buttonLook.minor}>
              导出到切片
            </button>
          </div>
        </RunResultSection>
      )}
    </ToolPageFrame>
  );
}
