// The cloud UV unwrap page: the cloud service lays out the model's texture coordinates, paid in
// coins; the result stays on this page.
import { CloudModelTaskPage } from '../../components/tool/CloudModelTaskPage';
import { useCloudUVUnwrapStore } from '../../stores/modeling/useCloudUVUnwrapStore';

export default function CloudUVUnwrapPage() {
  return (
    <CloudModelTaskPage
      state={useCloudUVUnwrapStore()}
      texts={{
        title: 'UV 展开（云端 AI）',
        subtitle: '腾讯混元 3D AI UV 展开，输出高质量 UV 贴图坐标',
        path: '/modeling/cloud-uv',
        costType: 'uv-unwrap',
        emptyHint: '云端 UV 展开支持 FBX / OBJ / GLB',
        notes: [
          '· 调用腾讯混元 3D UV 展开服务，按模型纹理智能展开',
          '· 输入支持 FBX / OBJ / GLB',
          '· 提交时后端冻结金币，成功消耗、失败自动退回',
          '· 任务全程云端执行，预计耗时 1-10 分钟',
        ],
        startLabel: '开始云端 UV 展开',
        doneTitle: '✓ UV 展开完成',
      }}
    />
  );
}
