// The component split page's store. "自动拆分" tries cloud part generation (signed-in FBX only, on
// the cloud run skeleton), then the local "component_split" bridge action (120 s), then mock parts;
// then parts can be selected and merged.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { numberOr, textOr } from '../../services/bridgeResult';
import {
  createPartGenerateTask,
  partGenerateBody,
  queryPartGenerateStatus,
  uploadLocalModel,
  type PartGenerateStatus,
} from '../../services/cloud/partGenerate';
import { getCost } from '../../services/cloud/seedream';
import { createLogger } from '../../services/logger';
import { isRemoteModel } from '../../services/remoteInput';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage } from '../persist';
import { useAuthStore } from '../useAuthStore';
import { createCloudRuns, TOLERATED_READ_FAILURES, type CloudRuns } from '../tools/cloudRun';
import { createToolRuns, mergeRestored } from '../tools/toolRun';

const log = createLogger('ComponentSplit');

export const SPLIT_PALETTE = [
  '#ef4444',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#8b5cf6',
  '#ec4899',
  '#14b8a6',
  '#f59e0b',
  '#84cc16',
  '#a855f7',
];

export const POLL_INTERVAL_MS = 3000;
export const CLOUD_DEADLINE_MS = 600_000;
export const MAX_POLL_FAILURES = TOLERATED_READ_FAILURES + 1;
export const LOCAL_SPLIT_LIMIT_MS = 120_000;

export interface SplitComponent {
  id: string;
  name: string;
  color: string;
  selected: boolean;
  /** cm³; 0 = unmeasured. */
  volume: number;
  faces: number;
  /** Cloud parts only: the part's model. */
  url?: string;
}

export type SplitTaskStatus = 'idle' | 'uploading' | 'submitting' | 'processing' | 'completed' | 'failed';

interface SplitFields {
  modelPath: string | null;
  modelName: string;
  components: SplitComponent[];
  /** The model the parts were split from; the export names the plan after it. */
  partsModelName: string;
  /** The settings the parts were split with; the plan records them, not those changed since. */
  partsSettings: { sensitivity: number; splitPlaneAngle: number };
  sensitivity: number;
  splitPlaneAngle: number;
  analyzing: boolean;
  engine: string | null;
  taskStatus: SplitTaskStatus;
  progress: number;
  phase: string;
  cloudTaskId: string | null;
  /** The local bridge's refusal of the model (or its time-out), shown in the red box. */
  error: string | null;
  /** The coin price of a cloud split; null until the service has told it. */
  cloudCost: number | null;
}

export interface ComponentSplitState extends SplitFields, OwnedFields {
  setModelPath(path: string | null, name?: string): void;
  setSensitivity(value: number): void;
  setSplitPlaneAngle(value: number): void;
  toggleComponent(id: string): void;
  selectAll(): void;
  deselectAll(): void;
  autoSplit(): Promise<void>;
  mergeSelected(): void;
  loadCloudCost(): Promise<void>;
  reset(): void;
}

const initialFields = (): SplitFields => ({
  modelPath: null,
  modelName: '',
  components: [],
  partsModelName: '',
  partsSettings: { sensitivity: 2, splitPlaneAngle: 0 },
  sensitivity: 2,
  splitPlaneAngle: 0,
  analyzing: false,
  engine: null,
  taskStatus: 'idle',
  progress: 0,
  phase: '',
  cloudTaskId: null,
  error: null,
  cloudCost: null,
});

const paletteColor = (i: number) => SPLIT_PALETTE[i % SPLIT_PALETTE.length];

export function buildMockComponents(sensitivity: number, now = Date.now()): SplitComponent[] {
  const count = sensitivity === 1 ? 3 : sensitivity === 3 ? 8 : 5;
  return Array.from({ length: count }, (_, n) => ({
    id: `comp-${n + 1}-${now}`,
    name: `组件 ${n + 1}`,
    color: paletteColor(n),
    selected: true,
    volume: 500 + ((n * 317) % 4500),
    faces: 200 + ((n * 193) % 2800),
  }));
}

export function toSplitComponents(data: Record<string, unknown>): SplitComponent[] {
  const list = Array.isArray(data.components) ? data.components : [];
  return list.map((entry: unknown, i: number) => {
    const e = entry !== null && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
    return {
      id: textOr(e.id) ?? `comp-${i}`,
      name: textOr(e.name) ?? `组件 ${i + 1}`,
      color: paletteColor(i),
      selected: true,
      volume: numberOr(e.volume) ?? 1000,
      faces: numberOr(e.faces) ?? 500,
    };
  });
}

/** The merge of the selected parts, put first; fewer than two selected change nothing. */
export function mergeComponents(components: SplitComponent[], now = Date.now()): SplitComponent[] {
  const selected = components.filter((c) => c.selected);
  if (selected.length < 2) return components;
  const merged: SplitComponent = {
    id: 'merged-' + now,
    name: '合并 (' + selected.map((c) => c.name).join(' + ') + ')',
    color: selected[0].color,
    selected: true,
    volume: selected.reduce((sum, c) => sum + c.volume, 0),
    faces: selected.reduce((sum, c) => sum + c.faces, 0),
  };
  return [merged, ...components.filter((c) => !c.selected)];
}

/** A cloud split applies to an FBX model when signed in. */
export function cloudSplitApplies(modelPath: string | null, signedIn: boolean): boolean {
  return Boolean(modelPath && /\.fbx$/i.test(modelPath) && signedIn);
}

/** The cloud way; true when it delivered the parts, false (after logging why) otherwise. */
async function splitInCloud(cloud: CloudRuns<SplitFields>, modelPath: string, cost: number | null): Promise<boolean> {
  if (!/\.fbx$/i.test(modelPath)) return false;
  if (!useAuthStore.getState().token) {
    log.info('未登录，跳过云端部件生成，使用本地连通分量分析');
    return false;
  }
  const dot = modelPath.lastIndexOf('.');
  const format = dot < 0 ? '' : modelPath.slice(dot + 1).toLowerCase();
  const coins = cost === null ? '' : ` ${cost} `;
  const requestOf = (sourceModelUrl: string) => ({ sourceModelUrl, sourceFormat: (format || 'fbx').toUpperCase() });
  const remote = isRemoteModel(modelPath);
  const id = await cloud.start<PartGenerateStatus, string[], string | undefined>({
    started: { taskStatus: 'uploading', phase: '准备源模型…' },
    // A retry after a lost answer sends the same upload with the same key: one task, one charge.
    upload: remote ? undefined : { source: modelPath, send: uploadLocalModel },
    submitting: () => ({ taskStatus: 'submitting', phase: `提交云端任务（冻结${coins}金币）…` }),
    request: (uploaded) => partGenerateBody(requestOf(uploaded ?? modelPath)),
    create: (key, uploaded) => createPartGenerateTask(requestOf(uploaded ?? modelPath), key),
    created(taskId, run) {
      run.write({ cloudTaskId: taskId, taskStatus: 'processing', progress: 0, phase: '云端生成组件中…' });
      log.info(`云端组件拆分任务已提交 taskId=${taskId}（消耗${coins}金币，失败自动解冻）`);
    },
    query: queryPartGenerateStatus,
    read(status) {
      if (status.status === 'completed') {
        return status.resultUrls.length === 0
          ? { state: 'failed', text: '云端任务完成但未返回部件模型' }
          : { state: 'done', result: status.resultUrls };
      }
      if (status.status === 'failed') return { state: 'failed', text: '云端部件生成任务失败' };
      return { state: 'running', change: { progress: status.progress, phase: `云端生成组件中… ${status.progress}%` } };
    },
    done(urls, run, taskId) {
      const components = urls.map((url, i) => ({
        id: `part-${taskId}-${i + 1}`,
        name: `组件 ${i + 1}`,
        color: paletteColor(i),
        selected: true,
        volume: 0,
        faces: 0,
        url,
      }));
      run.write({
        components,
        analyzing: false,
        engine: 'cloud',
        taskStatus: 'completed',
        progress: 100,
        phase: '云端拆分完成',
      });
      log.info(`engine=cloud（混元 3D 部件生成），共 ${components.length} 个组件`);
    },
    failed(text, _cause, run) {
      log.warn(`云端组件拆分不可用（${text}），降级本地连通分量分析`);
      run.write({ taskStatus: 'failed', phase: text });
    },
  });
  if (id === null) return false;
  const end = await cloud.ended(id);
  // The coins the task froze or spent: the badge shows the balance as it now is.
  void useAuthStore.getState().fetchUserInfo();
  return end === 'done';
}

export const useComponentSplitStore = create<ComponentSplitState>()(
  persist(
    (set, get) => {
      // An analysis overtaken by another model or a reset leaves its parts nowhere.
      const runs = createToolRuns<SplitFields>(set, {
        tag: 'ComponentSplit',
        // The local analysis's refusal of the model, or its time-out, is the answer.
        words: { started: {}, failed: (error) => ({ analyzing: false, error }) },
        timeLimit: { ms: LOCAL_SPLIT_LIMIT_MS, message: '本地拆分引擎响应超时' },
      });
      const cloud = createCloudRuns<SplitFields>(set, {
        tag: 'ComponentSplit',
        words: { started: {}, failed: () => ({}) },
        timing: { intervalMs: POLL_INTERVAL_MS, limitMs: CLOUD_DEADLINE_MS, limitText: '云端任务轮询超时（10 分钟）' },
        readsFailed: (message) => `连续 ${MAX_POLL_FAILURES} 次查询任务状态失败（${message}）`,
      });
      const supersede = () => {
        runs.supersede();
        cloud.supersede();
        if (get().analyzing) set({ analyzing: false, phase: '' });
      };
      return {
        ...initialFields(),
        ownerId: null,
        setModelPath(modelPath, modelName = '') {
          if (modelPath !== get().modelPath) supersede();
          set({ modelPath, modelName });
        },
        setSensitivity: (sensitivity) => set({ sensitivity }),
        setSplitPlaneAngle: (splitPlaneAngle) => set({ splitPlaneAngle }),
        toggleComponent: (id) =>
          set((s) => ({ components: s.components.map((c) => (c.id === id ? { ...c, selected: !c.selected } : c)) })),
        selectAll: () => set((s) => ({ components: s.components.map((c) => ({ ...c, selected: true })) })),
        deselectAll: () => set((s) => ({ components: s.components.map((c) => ({ ...c, selected: false })) })),
        mergeSelected: () => set((s) => ({ components: mergeComponents(s.components) })),
        async loadCloudCost() {
          try {
            const { data } = await getCost('part-generate', 1);
            if (typeof data === 'number') set({ cloudCost: data });
          } catch {
            // The row keeps "加载中…"; the split itself does not need the figure.
          }
        },
        async autoSplit() {
          const { modelPath: path, modelName, sensitivity, splitPlaneAngle, cloudCost } = get();
          const modelPath = path ?? '';
          const run = runs.start();
          const write = run.write;
          write({
            analyzing: true,
            components: [],
            engine: null,
            taskStatus: 'idle',
            progress: 0,
            phase: '',
            cloudTaskId: null,
            partsModelName: modelName,
            partsSettings: { sensitivity, splitPlaneAngle },
            error: null,
          });
          const inCloud = await splitInCloud(cloud, modelPath, cloudCost);
          if (inCloud || !run.isCurrent()) return;

          const mockParts = (): Partial<SplitFields> => {
            const components = buildMockComponents(sensitivity);
            log.warn(`本地引擎不可用，已回退模拟数据 engine=mock，共 ${components.length} 个组件`);
            return { components, analyzing: false, engine: 'mock' };
          };
          // A model at a web address is analysed on its downloaded copy.
          await runs.call(run, {
            action: 'component_split',
            inputs: [modelPath],
            params: ([input]) => ({ input, sensitivity, splitPlaneAngle }),
            done({ data }) {
              const components = toSplitComponents(data);
              const engine = textOr(data.engine);
              write({ components, analyzing: false, engine });
              log.info(
                `engine=${engine ?? 'real'}（${engine === 'mock' ? '模拟数据' : '真实连通分量分析'}），共 ${components.length} 个组件`,
              );
            },
            // The mock parts are marked by the engine badge.
            standIn: mockParts,
          });
        },
        reset() {
          runs.supersede();
          cloud.supersede();
          set({ ...initialFields(), cloudCost: get().cloudCost });
        },
      };
    },
    {
      name: 'halvard-component-split',
      storage: localJsonStorage,
      partialize: (s) => ({
        modelPath: s.modelPath,
        modelName: s.modelName,
        sensitivity: s.sensitivity,
        splitPlaneAngle: s.splitPlaneAngle,
        ownerId: s.ownerId,
      }),
      merge: mergeRestored<ComponentSplitState>([]),
    },
  ),
);

// The chosen model, what was made of it and its failure text belong to the user it was chosen
// for; the settings stay.
ownedByUser(useComponentSplitStore, (s, store) => {
  s.setModelPath(null);
  store.setState({
    components: [],
    engine: null,
    partsModelName: '',
    error: null,
    taskStatus: 'idle',
    progress: 0,
    phase: '',
    cloudTaskId: null,
  });
});
