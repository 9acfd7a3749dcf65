// The texture page's store. No cloud service generates PBR maps yet, so a run is a timed simulation
// that says so: its result is marked "mock", names no real file and is never handed on.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage, oneOf, overDefaults } from '../persist';
import { mergeRestored } from '../tools/toolRun';

export type TextureMapType = 'albedo' | 'normal' | 'roughness' | 'metallic' | 'ao';
export type TextureFormat = 'png' | 'jpg' | 'webp';
export type TextureStatus = 'idle' | 'loading' | 'success' | 'error';

export const TEXTURE_MAPS: ReadonlyArray<{
  type: TextureMapType;
  short: string;
  tag: string;
  description: string;
  label: string;
}> = [
  { type: 'albedo', short: 'Albedo', tag: 'ALB', description: '漫反射基础色', label: 'Albedo (漫反射)' },
  { type: 'normal', short: 'Normal', tag: 'NRM', description: '法线细节', label: 'Normal (法线)' },
  { type: 'roughness', short: 'Roughness', tag: 'RGH', description: '表面粗糙度', label: 'Roughness (粗糙度)' },
  { type: 'metallic', short: 'Metallic', tag: 'MET', description: '金属度', label: 'Metallic (金属度)' },
  { type: 'ao', short: 'AO', tag: 'AO', description: '环境遮蔽', label: 'AO (环境遮蔽)' },
];

export const textureMapInfo = (type: TextureMapType) => TEXTURE_MAPS.find((m) => m.type === type)!;

export const TEXTURE_RESOLUTIONS = [512, 1024, 2048, 4096] as const;
export const TEXTURE_FORMATS: ReadonlyArray<{ key: TextureFormat; label: string }> = [
  { key: 'png', label: 'PNG' },
  { key: 'jpg', label: 'JPG' },
  { key: 'webp', label: 'WebP' },
];

export const TEXTURE_SIMULATION_NOTE = '纹理生成暂为模拟演示，不生成文件、不扣金币';

export interface TextureConfig {
  inputPath: string;
  maps: TextureMapType[];
  resolution: number;
  outputFormat: TextureFormat;
  baseColor: string;
  roughnessBase: number;
  metallicBase: number;
  aoStrength: number;
}

export interface TextureMapResult {
  type: TextureMapType;
  /** A placeholder name: the simulation writes no file. */
  outputPath: string;
  preview: string;
}

export interface TextureResult {
  maps: TextureMapResult[];
  packagePath: string;
  /** Seconds. */
  elapsed: number;
  /** "mock": made by the simulation, not by a texture service. */
  engine: 'mock';
}

interface TextureFields {
  config: TextureConfig;
  result: TextureResult | null;
  status: TextureStatus;
  error: string | null;
  progress: number;
  phase: string;
  modelName: string;
}

export interface TextureState extends TextureFields, OwnedFields {
  setInputPath(path: string, name: string): void;
  toggleMap(type: TextureMapType): void;
  setResolution(n: number): void;
  setOutputFormat(format: TextureFormat): void;
  setBaseColor(color: string): void;
  setRoughnessBase(x: number): void;
  setMetallicBase(x: number): void;
  setAoStrength(x: number): void;
  reset(): void;
  generate(): Promise<void>;
}

export const DEFAULT_TEXTURE_CONFIG: TextureConfig = {
  inputPath: '',
  maps: ['albedo', 'normal', 'roughness'],
  resolution: 1024,
  outputFormat: 'png',
  baseColor: '#888888',
  roughnessBase: 0.5,
  metallicBase: 0,
  aoStrength: 0.8,
};

const initialFields = (): TextureFields => ({
  config: { ...DEFAULT_TEXTURE_CONFIG, maps: [...DEFAULT_TEXTURE_CONFIG.maps] },
  result: null,
  status: 'idle',
  error: null,
  progress: 0,
  phase: '',
  modelName: '',
});

const MAP_TYPES = TEXTURE_MAPS.map((m) => m.type);
const isMapType = oneOf(MAP_TYPES);

const restoreIdle = mergeRestored<TextureState>(
  ['loading'],
  { status: 'idle', progress: 0, phase: '' },
  { result: (v) => v === null || knownResult(v) },
);

function restoredConfig(stored: unknown): TextureConfig {
  return overDefaults(stored, initialFields().config, {
    maps: (v) => Array.isArray(v) && v.every(isMapType) && new Set(v).size === v.length,
    resolution: oneOf(TEXTURE_RESOLUTIONS),
    outputFormat: oneOf(TEXTURE_FORMATS.map((f) => f.key)),
  });
}

function knownResult(result: unknown): result is TextureResult {
  const maps = (result as { maps?: unknown } | null)?.maps;
  return Array.isArray(maps) && maps.every((m) => isMapType((m as { type?: unknown } | null)?.type));
}

const MAP_PHASES: Record<TextureMapType, string> = {
  albedo: '生成 Albedo 贴图',
  normal: '生成 Normal 贴图',
  roughness: '生成 Roughness 贴图',
  metallic: '生成 Metallic 贴图',
  ao: '生成 AO 贴图',
};

const PACKAGE_PATH = 'C:/Output/textures/pbr_material.zip';

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Why the start button may not run, as the toast to show (null: it may). A balance is only checked
 * against a cost the cloud named; a failed cost query lets the run go on.
 */
export function textureStartBlock(
  token: string | null,
  balance: number | undefined,
  cost: number | null,
): { kind: 'warning' | 'error'; text: string } | null {
  if (!token) return { kind: 'warning', text: '请先登录后使用云端 AI 功能' };
  if (cost !== null && (balance ?? 0) < cost) return { kind: 'error', text: '金币余额不足，请充值后继续' };
  return null;
}

export const useTextureStore = create<TextureState>()(
  persist(
    (set, get) => {
      // A new model or a reset stops a simulation still stepping from writing its phases.
      let generation = 0;
      const setConfig = (change: Partial<TextureConfig>) => set((s) => ({ config: { ...s.config, ...change } }));
      return {
        ...initialFields(),
        ownerId: null,
        setInputPath(path, name) {
          generation++;
          set((s) => ({
            config: { ...s.config, inputPath: path },
            modelName: name,
            result: null,
            status: 'idle',
            progress: 0,
            phase: '',
          }));
        },
        toggleMap(type) {
          const maps = get().config.maps;
          setConfig({ maps: maps.includes(type) ? maps.filter((m) => m !== type) : [...maps, type] });
        },
        setResolution: (resolution) => setConfig({ resolution }),
        setOutputFormat: (outputFormat) => setConfig({ outputFormat }),
        setBaseColor: (baseColor) => setConfig({ baseColor }),
        setRoughnessBase: (roughnessBase) => setConfig({ roughnessBase }),
        setMetallicBase: (metallicBase) => setConfig({ metallicBase }),
        setAoStrength: (aoStrength) => setConfig({ aoStrength }),
        reset() {
          generation++;
          set(initialFields());
        },
        async generate() {
          const mine = ++generation;
          const write = (change: Partial<TextureFields>) => {
            if (mine === generation) set(change);
          };
          const startedAt = Date.now();
          write({ status: 'loading', error: null, progress: 0, phase: '分析模型 UV', result: null });
          await wait(500);
          write({ progress: 15, phase: MAP_PHASES.albedo });
          const maps: TextureMapResult[] = [];
          for (const { type } of TEXTURE_MAPS) {
            await wait(400);
            maps.push({
              type,
              outputPath: `C:/Output/textures/${type}_${Date.now()}.png`,
              preview: `data:image/png;base64,${type}_preview`,
            });
            write({ progress: 15 + (maps.length * 70) / TEXTURE_MAPS.length, phase: MAP_PHASES[type] });
          }
          write({ progress: 90, phase: '打包材质包' });
          await wait(300);
          write({
            status: 'success',
            progress: 100,
            phase: '完成',
            result: { maps, packagePath: PACKAGE_PATH, elapsed: (Date.now() - startedAt) / 1000, engine: 'mock' },
          });
        },
      };
    },
    {
      name: 'halvard-texture',
      storage: localJsonStorage,
      // No timer survives a restart: a simulation saved mid-way comes back idle. A setting this
      // version does not know takes its default; a result naming an unknown map is dropped.
      merge: (stored, current) => {
        const merged = restoreIdle(stored, current);
        const result = knownResult(merged.result) ? merged.result : null;
        return {
          ...merged,
          config: restoredConfig(merged.config),
          result,
          ...(result === null && merged.status === 'success' ? { status: 'idle' as const } : {}),
        };
      },
    },
  ),
);

// The chosen model, what was made of it and its failure text belong to the user it was chosen
// for; the settings stay.
ownedByUser(useTextureStore, (s, store) => {
  s.setInputPath('', '');
  store.setState({ error: null });
});
