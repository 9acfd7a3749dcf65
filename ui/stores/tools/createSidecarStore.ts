/**
 * The run skeleton's store for tool pages that run one bridge action on one chosen model from a
 * parameter form and keep one result: the fields of `freshModelToolFields`, the choice of a model
 * (`withInputChosen`), the run and the reset. A store adds its own fields and actions in `extend`.
 */
import { create, type StateCreator, type StoreApi, type UseBoundStore } from 'zustand';
import { persist } from 'zustand/middleware';
import type { SidecarRunResult } from '../../services/sidecar';
import { ownedByUser, type OwnedFields } from '../formOwner';
import { localJsonStorage } from '../persist';
import {
  createToolRuns,
  EMPTY_FAILURE_TEXT,
  freshModelToolFields,
  mergeRestored,
  statusWords,
  withInputChosen,
  type HandOver,
  type ModelToolFields,
  type RestoreRules,
} from './toolRun';

export type SidecarStatus = 'idle' | 'loading' | 'success' | 'error';

interface ModelParams {
  inputPath: string;
}

export interface SidecarStoreBase<P extends ModelParams, R> extends ModelToolFields<P, R, SidecarStatus>, OwnedFields {
  setParams(partial: Partial<P>): void;
  /** Another model: the last result goes, the store is idle, the running run no longer writes it. */
  setInputPath(path: string, name: string): void;
  /** The default parameters and no model, no run. */
  reset(): void;
  execute(): Promise<void>;
}

type Setter<S> = StoreApi<S>['setState'];
type Getter<S> = StoreApi<S>['getState'];

/** What a finished run tells `transformResult` besides the bridge's answer. */
export interface SidecarRunFacts {
  /** The bridge's "elapsed" when it reported one, else the measured start-to-complete seconds. */
  elapsedSeconds: number;
  /** The parameters the bridge was given (with a downloaded input's local path). */
  sent: Record<string, unknown>;
}

/** Handed to `extend`: actions of its own that drop the running run ("another file") call `supersede`. */
export interface SidecarStoreTools {
  supersede(): void;
}

export interface SidecarStoreConfig<P extends ModelParams, R, X extends object = object> {
  name?: string;
  action: string;
  initialPhase?: string;
  defaultParams: P;
  validateInput(params: P): string | null | undefined | void;
  buildSidecarParams(params: P): Record<string, unknown>;
  /**
   * The parameter holding the model to work on. A web address there is downloaded first and the
   * bridge parameters are built with the local copy (the stored parameters keep the address).
   */
  inputKey?: keyof P;
  /** The fields of `extend` that choosing the model `path` writes; a reset writes those of no model. */
  inputFields?(path: string, name: string): Partial<X>;
  transformResult(data: SidecarRunResult['data'], params: P, run: SidecarRunFacts): R;
  /**
   * What a success hands over (pipeline slot, library, toast). It belongs to the model the run
   * started with, so it happens even when the run no longer owns the store, under the skeleton's
   * newest-run and owner rules.
   */
  onSuccess?(result: R, params: P): HandOver | void;
  extend?(
    set: Setter<SidecarStoreBase<P, R> & X>,
    get: Getter<SidecarStoreBase<P, R> & X>,
    tools: SidecarStoreTools,
  ): X;
  persist?: boolean;
  /** Empties the chosen model, its result and log when another user signs in (`ownedByUser`). */
  forgetForNewUser?(state: SidecarStoreBase<P, R> & X): void;
  version?: number;
  partialize?(state: SidecarStoreBase<P, R> & X): unknown;
  /** Rules for stored fields beyond their defaults' kinds (see `restoreRecord`). */
  restoreRules?: RestoreRules;
}

export { EMPTY_FAILURE_TEXT };

export function createSidecarStore<P extends ModelParams, R, X extends object = object>(
  config: SidecarStoreConfig<P, R, X>,
): UseBoundStore<StoreApi<SidecarStoreBase<P, R> & X>> {
  type S = SidecarStoreBase<P, R> & X;
  const initialPhase = config.initialPhase ?? '启动引擎...';
  const freshParams = (): P => structuredClone(config.defaultParams);
  const inputFields = (path: string, name: string) => config.inputFields?.(path, name) ?? {};

  const creator: StateCreator<S> = (set, get) => {
    // A run writes the store only while it is the latest; another file or a reset takes it over.
    const runs = createToolRuns<SidecarStoreBase<P, R>>((change) => set(change as Partial<S>), {
      tag: config.action,
      words: statusWords('loading', 'success', 'error', initialPhase),
    });
    const base: SidecarStoreBase<P, R> = {
      ...freshModelToolFields(freshParams()),
      ownerId: null,
      setParams(partial) {
        set((s) => ({ params: { ...s.params, ...partial } }) as Partial<S>);
      },
      setInputPath(path, name) {
        runs.supersede();
        set((s) => ({ ...withInputChosen(s, path, name), ...inputFields(path, name) }) as Partial<S>);
      },
      reset() {
        runs.supersede();
        set({ ...freshModelToolFields(freshParams()), ...inputFields('', '') } as Partial<S>);
      },
      async execute() {
        const params = get().params;
        const invalid = config.validateInput(params);
        if (invalid) {
          runs.supersede();
          set({ status: 'error', error: invalid } as Partial<S>);
          return;
        }
        const inputKey = config.inputKey;
        await runs.run({
          action: config.action,
          started: { logs: [] },
          inputs: inputKey === undefined ? [] : [String(params[inputKey] ?? '')],
          params: ([local]) =>
            config.buildSidecarParams(inputKey === undefined ? params : { ...params, [inputKey]: local }),
          done({ data, logs, elapsed, sent }, run) {
            const result = config.transformResult(data as SidecarRunResult['data'], params, {
              elapsedSeconds: elapsed,
              sent,
            });
            run.finish({ result, logs, madeFrom: params.inputPath });
            const handOver = config.onSuccess?.(result, params);
            if (handOver) run.handOver(handOver);
          },
        });
      },
    };
    const tools: SidecarStoreTools = { supersede: () => runs.supersede() };
    return { ...base, ...(config.extend?.(set, get, tools) ?? ({} as X)) } as S;
  };

  const store =
    config.persist === false || !config.name ? create<S>()(creator) : persistedStore(config.name, config, creator);
  const forgetModel = config.forgetForNewUser;
  if (forgetModel)
    ownedByUser(store, (state, owned) => {
      forgetModel(state);
      // The last run's outcome went with the model, its failure text (which may name it) too.
      owned.setState({ result: null, status: 'idle', error: null, progress: 0, phase: '' } as Partial<S>);
    });
  return store;
}

function persistedStore<P extends ModelParams, R, X extends object>(
  name: string,
  config: SidecarStoreConfig<P, R, X>,
  creator: StateCreator<SidecarStoreBase<P, R> & X>,
) {
  type S = SidecarStoreBase<P, R> & X;
  const partialize = config.partialize;
  return create<S>()(
    persist(creator, {
      name,
      storage: localJsonStorage,
      ...(config.version !== undefined ? { version: config.version } : {}),
      ...(partialize ? { partialize: (s: S) => ({ ...(partialize(s) as object), ownerId: s.ownerId }) as S } : {}),
      // A run does not survive a restart: a store saved while running would otherwise wait for ever.
      merge: mergeRestored<S>(
        ['loading'],
        { status: 'idle', progress: 0, phase: '' } as Partial<S>,
        config.restoreRules,
      ),
    }),
  );
}
