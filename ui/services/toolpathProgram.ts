// The tool path export: the program file the bridge wrote, saved as it is under the name and
// extension (.gcode or .nc) the user exports it as.
import { saveFileAs, type SaveOutcome } from './saveImage';

export type ProgramKind = 'gcode' | 'nc';

/** "missing" when the program file cannot be read or is empty: there is nothing to save. */
export type ProgramSaveOutcome = SaveOutcome | 'missing';

export async function saveToolpathProgram(
  programPath: string,
  baseName: string,
  kind: ProgramKind,
): Promise<ProgramSaveOutcome> {
  try {
    const { readFile } = await import('../platform/fs');
    if ((await readFile(programPath)).length === 0) return 'missing';
  } catch {
    return 'missing';
  }
  return saveFileAs(programPath, baseName, { extension: kind, filterName: kind === 'nc' ? 'NC 程序' : 'G-code' });
}
