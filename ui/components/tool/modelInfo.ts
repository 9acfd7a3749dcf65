// The size text of the model-information box: the unit a file is taken to be in, and the
// correction of sizes that cannot be millimetres.
import { fmtNumber, UNIT_MM, type LengthUnit } from '../../services/units';

export interface MeasuredBox {
  width: number;
  height: number;
  depth: number;
}

/** glTF files are always in metres (the format says so); the other formats are taken as millimetres. */
export function declaredUnit(ext: string): LengthUnit {
  return ext === 'glb' || ext === 'gltf' ? 'm' : 'mm';
}

/** Whether the largest side would be under 1 mm in the declared unit: such a file is really in larger units. */
export function sizeIsCorrected(ext: string, box: MeasuredBox | null): boolean {
  if (!box) return false;
  return Math.max(box.width, box.depth, box.height) * UNIT_MM[declaredUnit(ext)] < 1;
}

const joined = (values: number[]) => values.map(fmtNumber).join(' × ');

/** Width × depth × height as the box shows it. */
export function sizeText(ext: string, box: MeasuredBox): string {
  const values = [box.width, box.depth, box.height];
  const mm = values.map((v) => v * 1000);
  if (sizeIsCorrected(ext, box)) return joined(mm) + ' mm（已按米制自动纠正）';
  if (declaredUnit(ext) === 'mm') return joined(values) + ' mm';
  return `${joined(values)} m（≈ ${joined(mm)} mm）`;
}
