/**
 * The store factory of the tool pages that run one bridge action from a parameter form and keep
 * one result: parameters, status, progress and phase, the result and the failure text.
 */
import { create, type StateCreator, type StoreApi, type UseBoundStore } from 'zustand';
import { persist } from 'zustand/middleware';
import { messageOf } from '../../services/errors';
import { createLogger } from '../../services/logger';
import { runSidecar, type SidecarRunResult } from '../../services/sidecar';
import { localJsonStorage } from '../persist';

export type SidecarStatus = 'idle' | 'loading' | 'success' | 'error';

export interface SidecarStoreBase<P, R> {
  params: P;
  result: R | null;
  status: SidecarStatus;
  error: string | null;
  progress: number;
  phase: string;
  setParams(partial: Partial<P>): void;
  reset(): void;
  execute(): Promise<void>;
}

type Setter<S> = StoreApi<S>['setState'];
type Getter<S> = StoreApi<S>['getState'];

export interface SidecarStoreConfig<P extends object, R, X extends object = object> {
  name?: string;
  action: string;
  initialPhase?: string;
  defaultParams: P;
  validateInput(params: P): string | null | undefined | void;
  buildSidecarParams(params: P): Record<string, unknown>;
  transformResult(data: SidecarRunResult['data'], params: P): R;
  onSuccess?(result: R, params: P): void;
  extend?(set: Setter<SidecarStoreBase<P, R> & X>, get: Getter<SidecarStoreBase<P, R> & X>): X;
  persist?: boolean;
  version?: number;
  partialize?(state: SidecarStoreBase<P, R> & X): unknown;
  /** Described by the pages but not read here. */
  mock?: unknown;
}

export const EMPTY_FAILURE_TEXT = '模型处理工具启动失败，请重启应用';

export function createSidecarStore<P extends object, R, X extends object = object>(
  config: SidecarStoreConfig<P, R, X>,
): UseBoundStore<StoreApi<SidecarStoreBase<P, R> & X>> {
  type S = SidecarStoreBase<P, R> & X;
  const log = createLogger(config.action);
  const initialPhase = config.initialPhase ?? '启动引擎...';
  const freshParams = () => ({ ...config.defaultParams });

  const creator: StateCreator<S> = (set, get) => {
    const base: SidecarStoreBase<P, R> = {
      params: freshParams(),
      result: null,
      status: 'idle',
      error: null,
      progress: 0,
      phase: '',
      setParams(partial) {
        set((s) => ({ params: { ...s.params, ...partial } }) as Partial<S>);
      },
      reset() {
        set({ params: freshParams(), result: null, status: 'idle', error: null, progress: 0, phase: '' } as Partial<S>);
      },
      async execute() {
        const params = get().params;
        const invalid = config.validateInput(params);
        if (invalid) {
          set({ status: 'error', error: invalid } as Partial<S>);
          return;
        }
        set({ status: 'loading', error: null, progress: 0, phase: initialPhase } as Partial<S>);
        try {
          const { data } = await runSidecar(
            { action: config.action, params: config.buildSidecarParams(params) },
            (percent, phase) => set({ progress: percent, phase } as Partial<S>),
          );
          const result = config.transformResult(data, params);
          set({ status: 'success', progress: 100, phase: '完成', result } as Partial<S>);
          config.onSuccess?.(result, params);
        } catch (e) {
          const message = messageOf(e);
          log.error('Sidecar 调用失败: ' + message);
          set({ status: 'error', error: message || EMPTY_FAILURE_TEXT } as Partial<S>);
        }
      },
    };
    return { ...base, ...(config.extend?.(set, get) ?? ({} as X)) } as S;
  };

  if (config.persist === false || !config.name) return create<S>()(creator);

  return create<S>()(
    persist(creator, {
      name: config.name,
      storage: localJsonStorage,
      ...(config.version !== undefined ? { version: config.version } : {}),
      ...(config.partialize ? { partialize: config.partialize as (s: S) => S } : {}),
      // A run does not survive a restart: a store saved while running would otherwise wait for ever.
      merge: (stored, current) => {
        const merged = { ...current, ...(stored as Partial<S>) };
        if (merged.status === 'loading') Object.assign(merged, { status: 'idle', progress: 0, phase: '' });
        return merged;
      },
    }),
  );
}
