// The cloud format conversion page: a model converted by the cloud service into the chosen format,
// paid in coins; the result's URL becomes the pipeline's converted model.
import { CloudModelTaskPage } from '../../components/tool/CloudModelTaskPage';
import { PanelSection } from '../../components/tool/ToolPageFrame';
import { isCloudTaskBusy } from '../../stores/tools/cloudModelTask';
import {
  CLOUD_CONVERT_TARGET_FORMATS,
  useCloudFormatConvertStore,
} from '../../stores/modeling/useCloudFormatConvertStore';

export default function CloudFormatConvertPage() {
  const state = useCloudFormatConvertStore();
  const busy = isCloudTaskBusy(state.taskStatus);
  return (
    <CloudModelTaskPage
      state={state}
      texts={{
        title: '格式转换（云端 AI）',
        subtitle: '腾讯混元 3D Convert3DFormat，支持 GLB/FBX/OBJ → STL/USDZ 等格式互转',
        path: '/modeling/cloud-convert',
        costType: 'format-convert',
        emptyHint: '云端格式转换支持 FBX / OBJ / GLB 输入',
        notes: [
          '· 提交时后端冻结金币，成功消耗、失败自动退回',
          '· 任务全程云端执行，预计耗时 1-5 分钟',
          '· 转换结果自动推入管线，可供下游页面直接使用',
        ],
        startLabel: `开始云端转换（→ ${state.targetFormat}）`,
        doneTitle: '✓ 格式转换完成',
        pipelineNote: '结果已推入管线，下游页面可直接加载使用',
      }}
      settings={
        <PanelSection title="目标格式">
          <div className="grid grid-cols-2 gap-2" role="radiogroup" aria-label="目标格式">
            {CLOUD_CONVERT_TARGET_FORMATS.map((f) => {
              const on = state.targetFormat === f.value;
              return (
                <button
                  key={f.value}
                  type="button"
                  role="radio"
                  aria-checked={on}
                  disabled={busy}
                  onClick={() => state.setTargetFormat(f.value)}
                  className={
                    'rounded-lg border p-2 text-left disabled:opacity-50 ' +
                    (on ? 'border-brand-500 bg-brand-500/10' : 'border-gray-800 bg-gray-950/40 hover:border-gray-700')
                  }
                >
                  <span className="block text-sm text-white">{f.value}</span>
                  <span className="block text-[11px] text-gray-500">{f.description}</span>
                </button>
              );
            })}
          </div>
          <p className="mt-2 text-[11px] text-gray-500">输入仅支持 FBX / OBJ / GLB；STL 推荐用于 3D 打印</p>
        </PanelSection>
      }
    />
  );
}
