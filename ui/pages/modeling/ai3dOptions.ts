/** The choices the AI 3D generation page offers: modes, presets, views, formats, types and limits. */
import type { Ai3DMode, CostModelType, GenerateType } from '../../services/cloud/seedream';
import type { PipelineAction } from '../../stores/usePipelineStore';

export const AI3D_MODES: { key: Ai3DMode; label: string; description: string; simple: boolean }[] = [
  { key: 'image_to_3d', label: '图生3D', description: '单张图片生成', simple: true },
  { key: 'multi_view_to_3d', label: '多视图3D', description: '多角度精确建模', simple: true },
  { key: 'text_to_3d', label: '文生3D', description: '文字描述生成', simple: false },
];

export const AI3D_COST_MODEL_TYPE: Record<Ai3DMode, CostModelType> = {
  image_to_3d: 'hunyuan-3d-pro',
  text_to_3d: 'hunyuan-3d-rapid',
  multi_view_to_3d: 'hunyuan-multiview',
};

export const AI3D_TIME_HINTS: Record<Ai3DMode, string> = {
  text_to_3d: '极速版，预计 1~2 分钟',
  image_to_3d: '专业版，预计 3~10 分钟',
  multi_view_to_3d: '专业版多视图融合，预计 5~15 分钟',
};

export type PresetKey = 'quick' | 'quality';

export const AI3D_QUALITY_PRESETS: {
  key: PresetKey;
  label: string;
  description: string;
  faceCount: number;
  enablePBR: boolean;
  outputFormat: string;
}[] = [
  {
    key: 'quick',
    label: '快速预览',
    description: '低面数（5万），快速查看效果',
    faceCount: 50_000,
    enablePBR: false,
    outputFormat: 'glb',
  },
  {
    key: 'quality',
    label: '高质量',
    description: '高面数（50万）+ PBR 材质',
    faceCount: 500_000,
    enablePBR: true,
    outputFormat: 'glb',
  },
];

export const AI3D_VIEW_SLOTS: { key: string; label: string; required: boolean }[] = [
  { key: 'top', label: '顶图', required: false },
  { key: 'left_front', label: '左45°', required: false },
  { key: 'front', label: '正图', required: true },
  { key: 'right_front', label: '右45°', required: false },
  { key: 'left', label: '左图', required: false },
  { key: 'back', label: '背图', required: false },
  { key: 'right', label: '右图', required: false },
  { key: 'bottom', label: '底图', required: false },
];

export const OUTPUT_FORMATS: [string, string][] = [
  ['glb', 'GLB (推荐)'],
  ['obj', 'OBJ'],
  ['stl', 'STL'],
  ['fbx', 'FBX'],
  ['usdz', 'USDZ'],
];

export const GENERATE_TYPES: { value: GenerateType; label: string; description: string }[] = [
  { value: 'Normal', label: '标准', description: '生成带纹理的几何模型' },
  { value: 'LowPoly', label: '低模', description: '智能拓扑后的低多边形模型，面数参数不生效' },
  { value: 'Geometry', label: '白模', description: '不带纹理的几何模型，适合 3D 打印（PBR 不生效）' },
  { value: 'Sketch', label: '草图', description: '输入草图/线稿图生成模型' },
];

export const POLYGON_TYPES: [string, string][] = [
  ['triangle', '三角形面（默认）'],
  ['quadrilateral', '四边形+三角形混合'],
];

export const FACE_COUNT = {
  min: 3_000,
  max: 1_500_000,
  step: 1_000,
  default: 500_000,
  quick: [50_000, 200_000, 500_000, 1_000_000, 1_500_000],
};

/** "5万" for 50,000; a value under 10,000 as its plain number. */
export const faceCountLabel = (n: number) => (n < 10_000 ? String(n) : `${n / 10_000}万`);

/** The face count a field's text stands for once the user leaves it. */
export function clampFaceCount(text: string): number {
  const n = parseInt(text, 10);
  if (Number.isNaN(n)) return FACE_COUNT.default;
  return Math.min(FACE_COUNT.max, Math.max(FACE_COUNT.min, n));
}

export const TEXT_TO_3D_PROMPT_MAX = 200;

export const EXAMPLE_PROMPTS = [
  '一只卡通风格的白色小猫，坐姿，大眼睛',
  'A medieval sword with ornate handle and glowing runes',
  '一个精致的工业风格机械臂',
  '古典中式庭院假山，带苔藓和小桥流水',
];

/** A button's text for an example: its first 15 characters, then "…" when longer. */
export const exampleLabel = (text: string) => ([...text].length > 15 ? [...text].slice(0, 15).join('') + '…' : text);

export const NEXT_STEPS: PipelineAction[] = [
  { label: '模型修复', desc: '检测并修复模型问题', path: '/modeling/repair', icon: '🔧', primary: true },
  { label: '格式转换', desc: '转换为 STL/OBJ 等格式', path: '/modeling/convert', icon: '🔄', primary: false },
  { label: '模型掏空', desc: '挖空内部节省材料', path: '/modeling/hollow', icon: '🕳️', primary: false },
  { label: '保存到模型库', desc: '将模型添加到资产管理', path: '/assets/models', icon: '📦', primary: false },
];
