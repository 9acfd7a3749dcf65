// The Bambu LAN printing page's store: the file to send, the printer record and the three
// independent stages of "bambu_send". The access code never lands in local storage: inside the
// desktop app the host keeps it per serial, elsewhere it lives in memory only.
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { askConfirm } from '../../services/confirm';
import {
  ADDRESS_CHANGED,
  bambuSendParams,
  confirmPrinterAddress,
  forgetAccessCode,
  hasAccessCode,
  hostKeepsAccessCodes,
  saveAccessCode,
  toBambuSendResult,
  type BambuPrinterParams,
  type BambuSendResult,
  type BambuStage,
  type TlsPins,
} from '../../services/bambu';
import { codeOf, messageOf } from '../../services/errors';
import { toast } from '../../services/feedback/toast';
import { lastSegment } from '../../services/toolOutput';
import { ownedByUser } from '../formOwner';
import { localJsonStorage } from '../persist';
import { createToolRuns } from '../tools/toolRun';
import { useSliceParamsStore, type SliceResult } from './useSliceParamsStore';

export interface PrinterRecord {
  name: string;
  ip: string;
  serial: string;
  /** Always "" in storage; in memory only outside the desktop app. */
  accessCode: string;
  /** The printer's certificate fingerprints, pinned on first use. */
  tlsPins: TlsPins;
  /** Ports other than the printer's fixed ones: only a test rig sets them, in storage. */
  ftpsPort?: number;
  mqttPort?: number;
}

/** Where the file to send came from: a slice, the one-click flow, or the user's own choice. */
export type GcodeSource = 'slice' | 'oneclick' | 'user';

export const GCODE_SOURCE_TEXT: Record<GcodeSource, string> = {
  slice: '来源：切片结果',
  oneclick: '来源：一键出片',
  user: '来源：手动选择',
};

interface BambuFields {
  gcodePath: string | null;
  gcodeName: string;
  gcodeSource: GcodeSource | null;
  printer: PrinterRecord;
  /** The host holds an access code for the current serial. */
  codeKept: boolean;
  sending: boolean;
  stage: BambuStage | null;
  result: BambuSendResult | null;
  error: string | null;
  /** The last error was a changed printer certificate. */
  certChanged: boolean;
}

export interface BambuPrintState extends BambuFields {
  /** Sets the file to send; without a source it is the user's own choice. */
  setGcode(path: string | null, name?: string, source?: GcodeSource): void;
  /** A newer slice's G-code: it replaces any file the user did not choose. */
  offerSlice(path: string): void;
  setPrinter(partial: Partial<Pick<PrinterRecord, 'name' | 'ip' | 'serial'>>): void;
  /**
   * Hands a typed access code over: to the host's keep, or to memory outside the app. Typed before
   * the serial, it waits in memory until `handOverPendingCode`.
   */
  setAccessCode(code: string): Promise<void>;
  /** Hands a code typed before the serial to the host's keep, once there is a serial. */
  handOverPendingCode(): Promise<void>;
  forgetAccessCode(): Promise<void>;
  /** Asks the host whether a code is kept for the current serial. */
  refreshCodeKept(): Promise<void>;
  clearCertificatePin(): void;
  isConfigured(): boolean;
  dryRun(): Promise<void>;
  upload(): Promise<void>;
  start(confirm: boolean): Promise<void>;
  reset(): void;
}

export const NO_GCODE_ERROR = '请先选择 .gcode 文件';
export const SEND_FAILED = '下发失败';

const emptyPrinter = (): PrinterRecord => ({ name: '', ip: '', serial: '', accessCode: '', tlsPins: {} });

// Each stage is one run: another file, a reset or another user supersedes it, and a stage under way
// for the earlier file then only ends.
const runs = createToolRuns<BambuFields>((change) => useBambuPrintStore.setState(change), {
  tag: 'BambuPrint',
  words: {
    started: { sending: true, error: null, result: null, certChanged: false },
    failed: (text, error) => ({
      sending: false,
      error: messageOf(error) ? text : SEND_FAILED,
      certChanged: codeOf(error) === 'PRINTER_CERT_CHANGED',
    }),
    // The page shows no progress of a stage.
    progress: () => ({}),
  },
});
// The newest stage started: only it ends the sending when its run has been superseded.
let stageStarts = 0;

const initialFields = (): BambuFields => ({
  gcodePath: null,
  gcodeName: '',
  gcodeSource: null,
  printer: emptyPrinter(),
  codeKept: false,
  sending: false,
  stage: null,
  result: null,
  error: null,
  certChanged: false,
});

export const useBambuPrintStore = create<BambuPrintState>()(
  persist(
    (set, get) => {
      // Bumped by every hand-over of a code, so that an older "is one kept?" answer is not applied.
      let codeEpoch = 0;
      const runStage = async (stage: BambuStage, confirm: boolean): Promise<void> => {
        const { gcodePath, printer } = get();
        if (!gcodePath) {
          set({ error: NO_GCODE_ERROR });
          return;
        }
        const mine = ++stageStarts;
        let params: BambuPrinterParams | null = null;
        if (stage !== 'dry_run') {
          params = { name: printer.name, ip: printer.ip, serial: printer.serial, tlsPins: { ...printer.tlsPins } };
          if (printer.ftpsPort) params.ftpsPort = printer.ftpsPort;
          if (printer.mqttPort) params.mqttPort = printer.mqttPort;
          if (printer.accessCode) params.accessCode = printer.accessCode;
        }
        const run = await runs.run({
          action: 'bambu_send',
          started: { stage },
          params: () => bambuSendParams(gcodePath, stage, params, confirm),
          done({ data }, run) {
            const result = toBambuSendResult(data, stage);
            // First use pins what the printer showed; a pin already held stays as it was.
            const now = get().printer;
            const pinned = { ...now, tlsPins: { ...(result.tlsPins ?? {}), ...now.tlsPins } };
            run.write({ sending: false, result, printer: now.serial === printer.serial ? pinned : now });
          },
        });
        if (!run.isCurrent()) {
          // Another file took the row, or the user it was chosen for has gone: the answer only ends
          // the sending, unless a stage started since owns it.
          if (mine === stageStarts) set({ sending: false, stage: null });
          return;
        }
        // The host keeps the code for the address it was saved with; a new one needs the user's yes.
        if (get().error !== ADDRESS_CHANGED) return;
        if (!(await askConfirm(`确认向新地址 ${printer.ip} 发送访问码？`)) || !run.isCurrent()) return;
        try {
          await confirmPrinterAddress(printer.serial, printer.ip);
        } catch (failure) {
          if (run.isCurrent()) set({ error: messageOf(failure) || SEND_FAILED });
          return;
        }
        if (run.isCurrent()) await runStage(stage, confirm);
      };
      return {
        ...initialFields(),
        setGcode(gcodePath, gcodeName = '', source = 'user') {
          // Another file has not been checked or sent: the last stage's outcome was another file's.
          // A file handed over (a slice, the one-click flow) is new work even under the same path.
          // A stage still under way keeps its name on the busy cover until it ends, writing nothing.
          const other = gcodePath !== get().gcodePath || source !== 'user';
          if (other) runs.supersede();
          const forgotten = {
            result: null,
            error: null,
            certChanged: false,
            ...(get().sending ? {} : { stage: null }),
          };
          set({ gcodePath, gcodeName, gcodeSource: gcodePath ? source : null, ...(other ? forgotten : {}) });
        },
        offerSlice(path) {
          if (get().gcodeSource !== 'user') get().setGcode(path, lastSegment(path), 'slice');
        },
        setPrinter(partial) {
          const before = get().printer;
          const next = { ...before, ...partial };
          const newSerial = partial.serial !== undefined && partial.serial !== before.serial;
          // Another printer: its certificate is unknown, and so is whether a code is kept for it.
          if (newSerial) Object.assign(next, { tlsPins: {} });
          set({ printer: next, ...(newSerial && hostKeepsAccessCodes() ? { codeKept: false } : {}) });
          if (newSerial && hostKeepsAccessCodes()) void get().refreshCodeKept();
        },
        async setAccessCode(code) {
          const { serial } = get().printer;
          codeEpoch++;
          if (!hostKeepsAccessCodes()) {
            set((s) => ({ printer: { ...s.printer, accessCode: code }, codeKept: code !== '' }));
            return;
          }
          if (!serial) {
            // Kept in memory only, until a serial is there to keep it under.
            set((s) => ({ printer: { ...s.printer, accessCode: code }, codeKept: false }));
            return;
          }
          try {
            if (code) {
              const warning = await saveAccessCode(serial, code, get().printer.ip);
              if (warning) toast.warning(warning);
            } else await forgetAccessCode(serial);
            // The host has it now: no copy stays in memory.
            if (get().printer.serial === serial)
              set((s) => ({ codeKept: code !== '', error: null, printer: { ...s.printer, accessCode: '' } }));
          } catch (e) {
            set({ error: messageOf(e) || '访问码保存失败' });
          }
        },
        async handOverPendingCode() {
          const { accessCode, serial } = get().printer;
          if (hostKeepsAccessCodes() && accessCode && serial) await get().setAccessCode(accessCode);
        },
        async forgetAccessCode() {
          await get().setAccessCode('');
        },
        async refreshCodeKept() {
          const { serial } = get().printer;
          if (!hostKeepsAccessCodes()) return;
          const epoch = codeEpoch;
          let kept: boolean;
          try {
            kept = serial ? await hasAccessCode(serial) : false;
          } catch {
            kept = false;
          }
          if (get().printer.serial === serial && epoch === codeEpoch) set({ codeKept: kept });
        },
        clearCertificatePin() {
          set((s) => ({ printer: { ...s.printer, tlsPins: {} }, certChanged: false, error: null }));
        },
        isConfigured() {
          const { printer, codeKept } = get();
          return Boolean(printer.ip && printer.serial && codeKept);
        },
        dryRun: () => runStage('dry_run', false),
        upload: () => runStage('upload', false),
        start: (confirm) => runStage('start', confirm),
        reset: () => {
          runs.supersede();
          set({
            gcodePath: null,
            gcodeName: '',
            gcodeSource: null,
            sending: false,
            stage: null,
            result: null,
            error: null,
            certChanged: false,
          });
        },
      };
    },
    {
      name: 'halvard-bambu',
      storage: localJsonStorage,
      // The access code is never written here.
      partialize: (s) => ({ printer: { ...s.printer, accessCode: '' } }),
      merge: (stored, current) => {
        const saved = ((stored ?? {}) as { printer?: Partial<PrinterRecord> }).printer ?? {};
        return {
          ...current,
          printer: {
            name: String(saved.name ?? ''),
            ip: String(saved.ip ?? ''),
            serial: String(saved.serial ?? ''),
            accessCode: '',
            tlsPins: saved.tlsPins && typeof saved.tlsPins === 'object' ? saved.tlsPins : {},
            ...(typeof saved.ftpsPort === 'number' ? { ftpsPort: saved.ftpsPort } : {}),
            ...(typeof saved.mqttPort === 'number' ? { mqttPort: saved.mqttPort } : {}),
          },
        };
      },
    },
  ),
);

// The file and what was done with it are the user's; the printer and its kept access code stay.
ownedByUser(useBambuPrintStore, (_s, store) => {
  runs.supersede();
  store.setState({
    gcodePath: null,
    gcodeName: '',
    gcodeSource: null,
    stage: null,
    result: null,
    error: null,
    certChanged: false,
  });
});

// Every newer real slice is offered; the one already made when the store starts, too.
const offerSliceOf = (result: SliceResult | null) => {
  if (result?.outputPath) useBambuPrintStore.getState().offerSlice(result.outputPath);
};
offerSliceOf(useSliceParamsStore.getState().sliceResult);
useSliceParamsStore.subscribe((state, before) => {
  if (state.sliceResult !== before.sliceResult) offerSliceOf(state.sliceResult);
});
