// The cloud UV unwrap: the service lays out the model's texture coordinates; the result stays on
// the page and never enters the pipeline.
import { createCloudUvTask } from '../../services/cloud/cloudModel3d';
import { createCloudModelTaskStore } from '../tools/cloudModelTask';

export const useCloudUVUnwrapStore = createCloudModelTaskStore({
  tag: 'CloudUVUnwrap',
  extra: {},
  wrongFormat: '云端 UV 展开仅支持 FBX / OBJ / GLB 格式，请先通过本地格式转换处理',
  create: (sourceModelUrl, sourceFormat, _state, key) => createCloudUvTask({ sourceModelUrl, sourceFormat }, key),
  resultFormat: () => 'glb',
  processingPhase: () => '云端 UV 展开中…',
  submittedLog: (id) => '云端 UV 展开任务已提交 taskId=' + id + '（金币由后端冻结/结算）',
  completedPhase: '云端 UV 展开完成',
  completedLog: '云端 UV 展开完成，结果：',
  failedStatus: '云端 UV 展开任务失败（金币已自动退回）',
  failureLog: '云端 UV 展开失败：',
});
