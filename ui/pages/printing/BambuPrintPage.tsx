// The Bambu LAN printing page: a sliced file checked locally, uploaded to the printer and, after a
// confirmation, started; the printer record beside it, its access code kept by the host.
import { useEffect, useState } from 'react';
import { PanelSection, ToolFileRow, ToolPageFrame, ToolViewerArea } from '../../components/tool/ToolPageFrame';
import { BusyCover, CornerNote } from '../../components/tool/ModelPreview';
import { askConfirm } from '../../services/confirm';
import { selectFile } from '../../services/host';
import { lastSegment } from '../../services/toolOutput';
import { fmtBytes } from '../../services/units';
import { GCODE_SOURCE_TEXT, useBambuPrintStore } from '../../stores/printing/useBambuPrintStore';
import { AlertBox } from '../../components/ui/AlertBox';

const PATH = '/printing/bambu';
const MASK = '••••••••';

const STAGES = [
  { key: 'dry_run', mark: '①', label: 'dry-run 校验', desc: '本地校验，不联网' },
  { key: 'upload', mark: '②', label: '上传到打印机', desc: '需打印机配置' },
  { key: 'start', mark: '③', label: '启动打印', desc: '不可逆，二次确认' },
] as const;

const field = 'w-full rounded-md border border-gray-700 bg-gray-950 px-2 py-1 text-sm text-white';
const action =
  'w-full rounded-lg py-2 text-sm font-medium text-white disabled:opacity-50 ' + 'bg-brand-600 hover:bg-brand-700';

function TextField({
  label,
  placeholder,
  value,
  type = 'text',
  onChange,
  onBlur,
}: {
  label: string;
  placeholder: string;
  value: string;
  type?: string;
  onChange(v: string): void;
  onBlur?(): void;
}) {
  return (
    <label className="mb-2 block text-xs text-gray-300">
      <span className="mb-1 block">{label}</span>
      <input
        aria-label={label}
        className={field}
        type={type}
        placeholder={placeholder}
        value={value}
        autoComplete="off"
        onChange={(e) => onChange(e.target.value)}
        onBlur={onBlur}
      />
    </label>
  );
}

export default function BambuPrintPage() {
  const store = useBambuPrintStore();
  const { gcodePath, gcodeName, gcodeSource, printer, sending, stage, result, error, codeKept, certChanged } = store;
  const [confirming, setConfirming] = useState(false);
  // The code as typed; handed to the host when the field is left, then only a mask shows. Typing
  // over the mask starts a new code.
  const [codeDraft, setCodeDraft] = useState<string | null>(null);
  const codeHeld = codeKept || printer.accessCode !== '';
  const configured = Boolean(printer.ip && printer.serial && codeKept);

  useEffect(() => {
    void useBambuPrintStore.getState().refreshCodeKept();
  }, []);

  const pick = async () => {
    const path = await selectFile([{ name: 'G-code', extensions: ['gcode', '3mf'] }]);
    if (path) store.setGcode(path, lastSegment(path), 'user');
  };

  // A kept code is deleted only on an answered question, never by a field left empty by mistake.
  const commitCode = async () => {
    if (codeDraft === null) return;
    const code = codeDraft;
    setCodeDraft(null);
    if (code === '' && codeKept && !(await askConfirm('删除已保存的访问码？'))) return;
    await store.setAccessCode(code);
  };

  const retrust = async () => {
    if (await askConfirm('清除已记录的打印机证书，下次连接时重新信任当前证书？')) store.clearCertificatePin();
  };

  const busyText = stage === 'dry_run' ? 'dry-run 校验中...' : stage === 'upload' ? '上传中...' : '启动中...';
  const doneText = result
    ? result.stage === 'dry_run'
      ? 'dry-run 完成'
      : result.stage === 'upload'
        ? '已上传'
        : '已启动'
    : '';
  const stageDone = (key: string) => result !== null && result.stage === key && (key !== 'start' || result.started);
  const needPrinter = configured ? undefined : '需先配置打印机';

  const panel = (
    <>
      <PanelSection
        title="打印机配置"
        aside={
          <span
            className={
              'rounded px-2 py-0.5 text-xs ' +
              (configured ? 'bg-green-500/20 text-green-300' : 'bg-gray-800 text-gray-400')
            }
            data-testid="printer-configured"
          >
            {configured ? '已配置' : '未配置'}
          </span>
        }
      >
        <TextField
          label="名称（可选）"
          placeholder="如 客厅 X1C"
          value={printer.name}
          onChange={(name) => store.setPrinter({ name })}
        />
        <TextField
          label="IP 地址"
          placeholder="192.168.1.100"
          value={printer.ip}
          onChange={(ip) => store.setPrinter({ ip })}
        />
        <TextField
          label="序列号 (serial)"
          placeholder="01S00C..."
          value={printer.serial}
          onChange={(serial) => store.setPrinter({ serial })}
          onBlur={() => void store.handOverPendingCode()}
        />
        <TextField
          label="Access Code"
          placeholder="8 位访问码"
          type="password"
          value={codeDraft ?? (codeHeld ? MASK : '')}
          onChange={(v) => setCodeDraft(v.replaceAll('•', ''))}
          onBlur={() => void commitCode()}
        />
        <p className="text-[11px] text-gray-500">
          在打印机「设置 → 局域网模式」中获取 IP / 序列号 / access code。配置保存在本地。
        </p>
      </PanelSection>

      <PanelSection title="下发动作">
        <div className="space-y-2">
          <button type="button" className={action} disabled={sending || !gcodePath} onClick={() => void store.dryRun()}>
            {sending && stage === 'dry_run' ? '校验中...' : '① dry-run 校验'}
          </button>
          <button
            type="button"
            className={action}
            title={needPrinter}
            disabled={sending || !gcodePath || !configured}
            onClick={() => void store.upload()}
          >
            {sending && stage === 'upload' ? '上传中...' : '② 上传到打印机'}
          </button>
          <button
            type="button"
            className="w-full rounded-lg bg-red-600 py-2 text-sm font-medium text-white hover:bg-red-700 disabled:opacity-50"
            title={needPrinter}
            disabled={sending || !gcodePath || !configured}
            onClick={() => setConfirming(true)}
          >
            {sending && stage === 'start' ? '启动中...' : '③ 启动打印'}
          </button>
        </div>
      </PanelSection>

      {error && (
        <AlertBox testId="tool-error" className="mb-3">
          {error}
          {certChanged && (
            <button
              type="button"
              className="mt-2 block rounded bg-red-600 px-2 py-1 text-xs text-white hover:bg-red-700"
              onClick={() => void retrust()}
            >
              重新信任证书
            </button>
          )}
        </AlertBox>
      )}

      <PanelSection title="安全说明">
        <ul className="space-y-1 text-[11px] text-gray-400">
          <li>• dry-run 仅本地校验 gcode，不联网、无需打印机配置</li>
          <li>• 上传/启动需先填写打印机 IP / 序列号 / access code</li>
          <li>• 启动打印为不可逆外发操作，需二次确认后执行</li>
          <li>• 上传与启动由本地引擎完成</li>
        </ul>
      </PanelSection>
    </>
  );

  return (
    <ToolPageFrame
      title="Bambu 打印直连"
      subtitle="局域网直连 Bambu 打印机：dry-run 校验 → 上传 → 启动（谨慎）"
      pipelinePath={PATH}
    >
      <ToolFileRow
        buttonLabel={gcodePath ? '重新选择 gcode' : '选择 gcode'}
        onPick={() => void pick()}
        disabled={sending}
        name={gcodeName || gcodePath || '未选择文件（切片完成后自动带入）'}
        tooltip={gcodePath ?? undefined}
        note={gcodePath && gcodeSource ? GCODE_SOURCE_TEXT[gcodeSource] : undefined}
      >
        <span className="rounded bg-gray-800 px-2 py-0.5 text-xs text-gray-300">局域网</span>
      </ToolFileRow>

      <ToolViewerArea
        heading="下发流程"
        panel={panel}
        overlays={
          <>
            {result && !sending && <CornerNote>{doneText}</CornerNote>}
            {sending && <BusyCover text={busyText} detail="请勿关闭窗口" />}
          </>
        }
      >
        <div className="flex h-full flex-col items-center justify-center gap-4 pl-[340px] text-gray-300">
          <span className="text-4xl" aria-hidden="true">
            🖨️
          </span>
          <div className="flex items-center gap-2" data-testid="stage-cards">
            {STAGES.map((s, i) => (
              <div key={s.key} className="flex items-center gap-2">
                {i > 0 && <span className="text-gray-500">→</span>}
                <div
                  className={
                    'w-32 rounded-lg border p-2 text-center text-xs ' +
                    (sending && stage === s.key
                      ? 'border-brand-500 bg-brand-500/10'
                      : stageDone(s.key)
                        ? 'border-green-500/50 bg-green-500/10'
                        : 'border-gray-700 bg-gray-950')
                  }
                  data-done={stageDone(s.key) ? 'true' : 'false'}
                >
                  <div className="text-base">{stageDone(s.key) ? '✓' : s.mark}</div>
                  <div className="font-medium text-gray-200">{s.label}</div>
                  <div className={s.key === 'start' ? 'text-red-400' : 'text-gray-500'}>{s.desc}</div>
                </div>
              </div>
            ))}
          </div>
          <p className="text-sm">
            {!gcodePath
              ? '选择 gcode 文件或等待切片结果自动带入'
              : configured
                ? '打印机已配置，可从左侧面板依次执行'
                : '请先在左侧面板配置打印机（dry-run 无需配置）'}
          </p>
          {gcodePath && <p className="max-w-md truncate text-xs text-gray-500">{gcodePath}</p>}
          {!gcodePath && (
            <>
              <button
                type="button"
                className="rounded-lg bg-brand-600 px-4 py-1.5 text-sm text-white"
                onClick={() => void pick()}
              >
                选择 gcode 文件
              </button>
              <span className="text-xs text-gray-500">支持 GCODE / 3MF</span>
            </>
          )}
        </div>
      </ToolViewerArea>

      {result && (
        <section className="rounded-xl border border-gray-800 bg-gray-900 p-4 text-sm" data-testid="send-result">
          <div className="mb-2 flex items-center gap-2">
            <span
              className={
                'rounded px-2 py-0.5 text-xs ' +
                (result.started ? 'bg-green-500/20 text-green-300' : 'bg-gray-800 text-gray-300')
              }
            >
              {result.stage === 'dry_run' ? 'dry-run' : result.stage === 'upload' ? '已上传' : '已启动'}
            </span>
            <span className="text-gray-200">{result.message}</span>
          </div>
          {result.validation && (
            <div className="flex gap-4 text-xs text-gray-300">
              <span>{'文件大小 ' + fmtBytes(result.validation.file_size || null)}</span>
              <span>{'层标记 ' + (result.validation.has_layer_marker ? '✓' : '✗')}</span>
              <span>{'挤出指令 ' + (result.validation.has_extrusion ? '✓' : '✗')}</span>
            </div>
          )}
          {result.uploaded && <p className="mt-1 text-xs text-gray-400">{'已上传: ' + result.uploaded}</p>}
        </section>
      )}

      {confirming && (
        <div
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
          role="dialog"
          aria-modal="true"
        >
          <div className="w-[420px] rounded-xl border border-gray-700 bg-gray-900 p-5 text-gray-200">
            <h3 className="mb-2 text-lg font-semibold">⚠️ 确认启动打印？</h3>
            <p className="mb-3 text-sm text-gray-400">
              这是不可逆的外发操作，打印机将立即开始打印。请确认打印机就绪、耗材充足、热床已清洁。
            </p>
            <dl className="mb-4 grid grid-cols-[4rem_1fr] gap-1 text-sm">
              <dt className="text-gray-500">打印机</dt>
              <dd>{printer.name || printer.serial || '—'}</dd>
              <dt className="text-gray-500">IP</dt>
              <dd>{printer.ip || '—'}</dd>
              <dt className="text-gray-500">文件</dt>
              <dd className="truncate">{gcodeName || '—'}</dd>
            </dl>
            <div className="flex justify-end gap-2">
              <button
                type="button"
                className="rounded-lg bg-gray-800 px-4 py-1.5 text-sm"
                onClick={() => setConfirming(false)}
              >
                取消
              </button>
              <button
                type="button"
                className="rounded-lg bg-red-600 px-4 py-1.5 text-sm text-white"
                onClick={() => {
                  setConfirming(false);
                  void store.start(true);
                }}
              >
                确认启动
              </button>
            </div>
          </div>
        </div>
      )}
    </ToolPageFrame>
  );
}
