// The cloud format conversion: a model converted by the cloud service into the chosen format; the
// result becomes the pipeline's converted model.
import { createCloudConvertTask } from '../../services/cloud/cloudModel3d';
import { usePipelineStore } from '../usePipelineStore';
import { createCloudModelTaskStore } from '../tools/cloudModelTask';

export const CLOUD_CONVERT_TARGET_FORMATS = [
  { value: 'STL', description: '3D 打印通用格式（推荐）' },
  { value: 'OBJ', description: '通用网格格式，保留材质引用' },
  { value: 'GLB', description: 'Web/预览友好，单文件含纹理' },
  { value: 'FBX', description: '动画/骨骼数据交换格式' },
  { value: 'USDZ', description: 'AR 快速预览（iOS）' },
] as const;

export type CloudConvertTarget = (typeof CLOUD_CONVERT_TARGET_FORMATS)[number]['value'];

const target = (s: { targetFormat: CloudConvertTarget }) => s.targetFormat.toUpperCase();

export const useCloudFormatConvertStore = createCloudModelTaskStore(
  {
    tag: 'CloudFormatConvert',
    extra: { targetFormat: 'STL' as CloudConvertTarget },
    wrongFormat: '云端格式转换仅支持 FBX / OBJ / GLB 输入，其他格式请使用本地格式转换',
    create: (sourceModelUrl, sourceFormat, s, key) =>
      createCloudConvertTask({ sourceModelUrl, sourceFormat, targetFormat: target(s) }, key),
    resultFormat: (s) => s.targetFormat,
    processingPhase: (s) => '云端转换为 ' + target(s) + ' 中…',
    submittedLog: (id, s) => '云端格式转换任务已提交 taskId=' + id + '（→ ' + target(s) + '，金币由后端冻结/结算）',
    completedPhase: '云端格式转换完成',
    completedLog: '云端格式转换完成，结果：',
    failedStatus: '云端格式转换任务失败（金币已自动退回）',
    failureLog: '云端格式转换失败：',
    handOver: (url) => usePipelineStore.getState().setConvertedModel(url),
  },
  (set) => ({
    setTargetFormat: (targetFormat: CloudConvertTarget) => set({ targetFormat }),
  }),
);
