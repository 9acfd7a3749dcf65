/** What the page and the reading worker say to each other. */
import type { ReaderKind } from './modelFiles';
import type { PackedModel } from './modelTransfer';

export interface ReadRequest {
  id: number;
  kind: ReaderKind;
  bytes: ArrayBuffer;
  /** Where relative addresses inside a glTF document point. */
  folder: string;
  /** The bytes belong to someone else on the page and come back with the answer. */
  lent: boolean;
}

export type ReadAnswer = { id: number; bytes?: ArrayBuffer } & (
  { model: PackedModel } | { onPage: true } | { failure: string }
);
