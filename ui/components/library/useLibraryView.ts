// What a library page keeps for itself: batch mode, the tag dialog and the batch actions.
import { useState } from 'react';
import { askConfirm } from '../../services/confirm';
import { toast } from '../../services/feedback/toast';
import type { LibraryActions } from '../../stores/assets/libraryStoreShared';
import { chosenRecords } from './libraryFilter';

export interface LibraryNouns {
  /** "图片" or "模型". */
  kind: string;
  /** "3 张图片", "3 个模型". */
  counted(n: number): string;
}

export function useLibraryView<R extends { id: string }>(
  store: LibraryActions & { batchSelected: string[]; downloadState: { downloadingIds: string[] } },
  records: R[],
  needsDownload: (r: R) => boolean,
  nouns: LibraryNouns,
) {
  const [batchMode, setBatchMode] = useState(false);
  const [tagDialogFor, setTagDialogFor] = useState<string | null>(null);
  const { batchSelected } = store;

  const flipBatch = () => {
    setBatchMode((on) => !on);
    store.clearBatch();
  };

  const endBatch = () => {
    store.clearBatch();
    setBatchMode(false);
  };

  const downloadBatch = async () => {
    const ids = chosenRecords(batchSelected, records, needsDownload).map((r) => r.id);
    if (ids.length === 0) {
      toast.warning(`选中的${nouns.kind}中没有需要下载的服务器端资产`);
      return;
    }
    await store.downloadBatchToLocal(ids);
    endBatch();
  };

  const removeBatch = async () => {
    const count = batchSelected.length;
    if (count === 0 || !(await askConfirm(`确认删除 ${nouns.counted(count)}？`))) return;
    if (await store.batchRemove([...batchSelected])) toast.info(`已删除 ${nouns.counted(count)}`);
  };

  const downloading = (id: string) => store.downloadState.downloadingIds.includes(id);

  return {
    batchMode,
    flipBatch,
    endBatch,
    tagDialogFor,
    setTagDialogFor,
    downloadBatch,
    removeBatch,
    downloading,
  };
}
