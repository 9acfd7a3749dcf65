// What the Bambu LAN printing stages send the bridge and read of its answer, and the printer access
// codes the host keeps: the page hands a code over once and afterwards only asks whether one is kept.
import { hasHost, invoke } from '../platform/core';

export type BambuStage = 'dry_run' | 'upload' | 'start';

export interface TlsPins {
  ftps?: string;
  mqtt?: string;
}

/** What the bridge is told of the printer; the access code is added by the host from its keep. */
export interface BambuPrinterParams {
  name?: string;
  ip?: string;
  serial?: string;
  accessCode?: string;
  tlsPins?: TlsPins;
  ftpsPort?: number;
  mqttPort?: number;
}

export interface BambuValidation {
  file_size: number;
  has_layer_marker: boolean;
  has_extrusion: boolean;
}

export interface BambuSendResult {
  stage: string;
  message: string | null;
  started: boolean;
  uploaded: string | null;
  validation: BambuValidation | null;
  /** The certificate fingerprints the printer showed (pinned on first use). */
  tlsPins: TlsPins | null;
}

const text = (v: unknown) => (typeof v === 'string' ? v : null);

function toPins(v: unknown): TlsPins | null {
  if (v === null || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const pins: TlsPins = {};
  if (text(o.ftps)) pins.ftps = o.ftps as string;
  if (text(o.mqtt)) pins.mqtt = o.mqtt as string;
  return pins.ftps || pins.mqtt ? pins : null;
}

export function toBambuSendResult(data: Record<string, unknown>, requested: BambuStage): BambuSendResult {
  const v = data.validation;
  const validation =
    v !== null && typeof v === 'object'
      ? {
          file_size: Number((v as Record<string, unknown>).file_size) || 0,
          has_layer_marker: (v as Record<string, unknown>).has_layer_marker === true,
          has_extrusion: (v as Record<string, unknown>).has_extrusion === true,
        }
      : null;
  return {
    stage: text(data.stage) || requested,
    message: text(data.message),
    started: data.started === true,
    uploaded: text(data.uploaded),
    validation,
    tlsPins: toPins(data.tls_pins),
  };
}

/** The parameters of one "bambu_send" stage; a dry run goes without printer (an empty record). */
export function bambuSendParams(
  input: string,
  stage: BambuStage,
  printer: BambuPrinterParams | null,
  confirm: boolean,
): Record<string, unknown> {
  return { input, stage, printer: printer ?? {}, confirm };
}

/** Whether access codes are kept by the host (inside the desktop app) rather than in page memory. */
export const hostKeepsAccessCodes = (): boolean => hasHost();

/** The refusal of a stage whose printer address is not the one the code was kept for. */
export const ADDRESS_CHANGED = '打印机地址已变更，请确认后再发送访问码';

/**
 * Keeps the code for the printer at `ip`; answers the host's warning when an unreadable keep had to
 * be set aside (other printers' codes then need typing again).
 */
export async function saveAccessCode(serial: string, code: string, ip: string): Promise<string | null> {
  const answer = await invoke<{ warning?: unknown } | null>('save_printer_access_code', { serial, code, ip });
  return typeof answer?.warning === 'string' ? answer.warning : null;
}

/** Lets the kept code of `serial` go to the printer's new address `ip`. */
export function confirmPrinterAddress(serial: string, ip: string): Promise<void> {
  return invoke<void>('confirm_printer_address', { serial, ip });
}

export function forgetAccessCode(serial: string): Promise<void> {
  return invoke<void>('forget_printer_access_code', { serial });
}

export async function hasAccessCode(serial: string): Promise<boolean> {
  return (await invoke<boolean>('has_printer_access_code', { serial })) === true;
}
