// The parametric CAD page's six part templates, their fields and defaults, and the offline draft
// that turns a prompt into a starting build123d script by keywords.

export interface CadNumberField {
  key: string;
  label: string;
  type: 'number';
  min: number;
  max: number;
  step: number;
  unit: 'mm';
  default: number;
}

export interface CadSelectField {
  key: string;
  label: string;
  type: 'select';
  default: string;
  options: ReadonlyArray<{ value: string; label: string }>;
}

export type CadField = CadNumberField | CadSelectField;

export type CadTemplateId = 'base' | 'nameplate' | 'box' | 'bracket' | 'cylinder' | 'frame';

export interface CadTemplate {
  id: CadTemplateId;
  name: string;
  description: string;
  fields: readonly CadField[];
  /** Matched, lower-cased, anywhere in a prompt. */
  keywords: readonly string[];
}

export type CadParams = Record<string, number | string>;

const mm = (key: string, label: string, def: number, min: number, max: number, step: number): CadNumberField => ({
  key,
  label,
  type: 'number',
  min,
  max,
  step,
  unit: 'mm',
  default: def,
});

export const cadTemplates: readonly CadTemplate[] = [
  {
    id: 'base',
    name: '底座',
    description: '圆形/方形底座，可选中心沉孔与顶部倒角，用于手办/雕像承托',
    fields: [
      {
        key: 'shape',
        label: '形状',
        type: 'select',
        default: 'round',
        options: [
          { value: 'round', label: '圆形' },
          { value: 'square', label: '方形' },
        ],
      },
      mm('width', '宽度/直径', 100, 10, 300, 1),
      mm('depth', '深度', 100, 10, 300, 1),
      mm('height', '高度', 10, 1, 100, 1),
      mm('chamfer', '顶部倒角', 2, 0, 20, 0.5),
      mm('centerBore', '中心孔径', 0, 0, 100, 0.5),
    ],
    keywords: ['底座', '托', 'base', 'stand', 'pedestal'],
  },
  {
    id: 'nameplate',
    name: '铭牌',
    description: '矩形板 + 圆角 + 四角安装孔（文字建议后续用 3D 浮雕叠加）',
    fields: [
      mm('width', '宽度', 80, 20, 300, 1),
      mm('depth', '高度', 30, 10, 200, 1),
      mm('height', '厚度', 4, 1, 30, 0.5),
      mm('fillet', '圆角', 3, 0, 30, 0.5),
      mm('holeDia', '孔径', 3.4, 0, 20, 0.1),
      mm('holeMargin', '孔边距', 5, 2, 40, 0.5),
    ],
    keywords: ['铭牌', '名牌', '标牌', 'plate', 'tag', 'label'],
  },
  {
    id: 'box',
    name: '盒体外壳',
    description: '开口盒体/外壳，按壁厚掏空，用于电子件/收纳',
    fields: [
      mm('width', '宽度', 60, 20, 300, 1),
      mm('depth', '深度', 40, 20, 300, 1),
      mm('height', '高度', 30, 10, 200, 1),
      mm('wall', '壁厚', 2.5, 0.5, 20, 0.1),
      mm('fillet', '圆角', 2, 0, 30, 0.5),
    ],
    keywords: ['盒', '外壳', '壳', 'box', 'case', 'enclosure', 'shell'],
  },
  {
    id: 'bracket',
    name: 'L型支架',
    description: '底板 + 立板 + 安装孔，用于连接/固定',
    fields: [
      mm('width', '宽度', 60, 20, 300, 1),
      mm('baseDepth', '底板深度', 50, 20, 300, 1),
      mm('backHeight', '立板高度', 50, 20, 300, 1),
      mm('thickness', '厚度', 5, 1, 30, 0.5),
      mm('holeDia', '孔径', 4.5, 0, 20, 0.1),
    ],
    keywords: ['支架', '角码', '连接', 'bracket', 'mount', 'l型', 'l 型'],
  },
  {
    id: 'cylinder',
    name: '圆柱柱体',
    description: '圆柱柱体，可选中心通孔（套筒/垫柱/连接件）',
    fields: [
      mm('radius', '半径', 15, 2, 150, 0.5),
      mm('height', '高度', 40, 2, 300, 1),
      mm('bore', '中心孔径', 0, 0, 100, 0.5),
    ],
    keywords: ['圆柱', '柱', '套筒', '垫柱', 'cylinder', 'tube', 'spacer'],
  },
  {
    id: 'frame',
    name: '相框',
    description: '外框挖内窗，用于相框/展示框',
    fields: [
      mm('width', '宽度', 120, 40, 400, 1),
      mm('depth', '高度', 90, 40, 400, 1),
      mm('thickness', '厚度', 8, 2, 40, 0.5),
      mm('border', '边框宽度', 12, 4, 80, 0.5),
    ],
    keywords: ['相框', '框', 'frame', 'window'],
  },
];

export const cadTemplate = (id: string): CadTemplate | undefined => cadTemplates.find((t) => t.id === id);

/** {key: default} over the template's fields; an unknown id gives an empty object. */
export function templateDefaults(id: string): CadParams {
  return Object.fromEntries((cadTemplate(id)?.fields ?? []).map((f) => [f.key, f.default]));
}

// The body between "with BuildPart() as part:" and "result = part.part", from the defaults.
const BODIES: Record<CadTemplateId, (d: Record<string, number>) => string[]> = {
  base: (d) => [`Cylinder(radius=${d.width / 2}, height=${d.height})`],
  nameplate: (d) => [`Box(${d.width}, ${d.depth}, ${d.height})`, `fillet(part.edges().filter_by(Axis.Z), ${d.fillet})`],
  box: (d) => [
    `Box(${d.width}, ${d.depth}, ${d.height})`,
    'top = part.faces().sort_by(Axis.Z)[-1]',
    `offset(amount=-${d.wall}, openings=top)`,
  ],
  bracket: (d) => [`Box(${d.width}, ${d.baseDepth}, ${d.thickness})`],
  cylinder: (d) => [`Cylinder(radius=${d.radius}, height=${d.height})`],
  frame: (d) => [
    `Box(${d.width}, ${d.depth}, ${d.thickness})`,
    `Box(${d.width - 2 * d.border}, ${d.depth - 2 * d.border}, ${d.thickness}, mode=Mode.SUBTRACT)`,
  ],
};

export const PROMPT_LINE_LIMIT = 120;

/**
 * The prompt as its comment line holds it: each line break (CR LF, CR or LF) one blank, so no text
 * leaves the comment, and at most 120 characters, never cutting one in half.
 */
export function promptCommentText(prompt: string): string {
  return Array.from(prompt.replace(/\r\n|\r|\n/g, ' '))
    .slice(0, PROMPT_LINE_LIMIT)
    .join('');
}

export interface CadDraft {
  source: string;
  /** The template whose keyword the prompt holds, or null when "base" stands in. */
  matched: CadTemplateId | null;
  note: string;
}

/** A starting script for `prompt`: the first template whose keyword occurs in it, at its defaults. */
export function draftFromPrompt(prompt: string): CadDraft {
  const lower = prompt.toLowerCase();
  const hit = cadTemplates.find((t) => t.keywords.some((k) => lower.includes(k.toLowerCase())));
  const template = hit ?? cadTemplates[0];
  const defaults = templateDefaults(template.id) as Record<string, number>;
  const lines = [
    '# ⚠️ 本源码由离线启发式草稿生成（云端 LLM 代码通道未接入）。',
    '# 提示词: ' + promptCommentText(prompt),
    `# 命中模板: ${template.name}(${template.id})，请审阅并按需调整尺寸/特征后再生成。`,
  ];
  const body = [
    'with BuildPart() as part:',
    ...BODIES[template.id](defaults).map((l) => '    ' + l),
    'result = part.part',
  ];
  return {
    source: lines.map((l) => l + '\n').join('') + body.join('\n'),
    matched: hit?.id ?? null,
    note: hit ? `已按关键词匹配到「${hit.name}」模板生成草稿` : '未识别到明确类型，已用「底座」作为起始草稿',
  };
}
