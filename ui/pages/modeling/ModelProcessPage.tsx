// The model tools hub: free local tools beside the paid cloud ones, each a card that opens its page.
import { useNavigate } from 'react-router-dom';

interface ToolCard {
  path: string;
  icon: string;
  label: string;
  description: string;
}

const LOCAL_TOOLS: ToolCard[] = [
  {
    path: '/modeling/repair',
    icon: '🔧',
    label: '模型修复',
    description: '破洞填补、法线修正、非流形清理，打印前必备',
  },
  { path: '/modeling/hollow', icon: '🕳️', label: '模型掏空', description: '按壁厚掏空内部节省材料，支持排料孔' },
  { path: '/modeling/size-tool', icon: '📐', label: '尺寸工具', description: '尺寸测量与目标尺寸缩放' },
  { path: '/modeling/orientation', icon: '🧭', label: '朝向优化', description: '自动寻找支撑最少的打印朝向' },
  {
    path: '/modeling/uv-unwrap',
    icon: '🗺️',
    label: 'UV展开（本地）',
    description: '对 3D 模型进行智能 UV 展开，生成高质量纹理映射坐标',
  },
];

const CLOUD_TOOLS: ToolCard[] = [
  {
    path: '/modeling/cloud-uv',
    icon: '🗺️',
    label: 'UV展开',
    description: '腾讯混元 3D AI UV 展开，按模型纹理智能展开，输出高质量 UV 贴图',
  },
  {
    path: '/modeling/cloud-convert',
    icon: '🔄',
    label: '格式转换',
    description: '云端 AI 格式转换，支持 FBX/OBJ/GLB → STL/USDZ 等主流格式互转',
  },
  { path: '/modeling/texture', icon: '🎨', label: 'PBR纹理', description: 'AI 材质纹理生成' },
];

function ToolSection(props: { title: string; tag: string; text: string; cards: ToolCard[]; cloud: boolean }) {
  const navigate = useNavigate();
  const hover = props.cloud ? 'hover:border-purple-500' : 'hover:border-brand-500';
  return (
    <section className="mb-8">
      <div className="mb-2 flex items-center gap-3">
        <h2 className="text-lg font-semibold">{props.title}</h2>
        <span className="rounded bg-gray-800 px-2 py-0.5 text-xs text-gray-300">{props.tag}</span>
      </div>
      <p className="mb-4 text-sm text-gray-500">{props.text}</p>
      <div className="grid gap-4" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))' }}>
        {props.cards.map((card) => (
          <button
            key={card.path}
            type="button"
            onClick={() => navigate(card.path)}
            className={`rounded-lg border border-gray-800 bg-gray-950/40 p-4 text-left transition-colors ${hover}`}
          >
            <div className="mb-2 text-2xl">{card.icon}</div>
            <div className="font-medium">{card.label}</div>
            <div className="mt-1 text-xs text-gray-500">{card.description}</div>
          </button>
        ))}
      </div>
    </section>
  );
}

export default function ModelProcessPage() {
  const navigate = useNavigate();
  return (
    <div className="p-6">
      <h1 className="text-2xl font-bold">模型处理</h1>
      <p className="mb-6 mt-1 text-sm text-gray-500">
        本地处理（离线免费）与云端 AI 处理（消耗金币）双轨并列，按需选用
      </p>
      <ToolSection
        title="💻 本地处理（离线）"
        tag="免费 · 实时 · 离线可用"
        text="本地处理专注几何修整（修复 / 掏空 / 尺寸 / 朝向），纯本地运算无需金币，离线可用。"
        cards={LOCAL_TOOLS}
        cloud={false}
      />
      <ToolSection
        title="☁️ 云端 AI 处理"
        tag="大模型能力 · 需联网 · 消耗金币"
        text="云端 AI 专注需要大模型的模型修改能力（AI UV 展开 / AI 格式转换 / AI 纹理生成），需联网并按次消耗金币；图生 3D 等创建类能力请使用 3D 建模 → AI 3D 生成。"
        cards={CLOUD_TOOLS}
        cloud
      />
      <p className="text-sm text-gray-500">
        💡 还没有模型？先通过
        <button
          type="button"
          className="mx-1 text-brand-600 hover:underline"
          onClick={() => navigate('/modeling/ai-generate')}
        >
          AI 3D 生成
        </button>
        获得模型，再回到本页对其进行各类修改处理。
      </p>
    </div>
  );
}
