// Part generation (component split in the cloud): an uploaded FBX becomes a paid task of the
// registry, read back through the shared status route, whose result is a list of GLB parts.
import { fail, ok } from "../lib/envelope.mjs";
import { modelTypeOf } from "../lib/filetypes.mjs";
import { blobMesh, meshGlb } from "../lib/mesh.mjs";
import { seedOf } from "../lib/png.mjs";

export const PART_COUNT = 3;
const SOURCE_FORMATS = new Set(["FBX"]);

function refusalOf(body, files) {
  const url = body?.sourceModelUrl;
  if (typeof url !== "string" || !url.trim()) return "请提供源模型地址";
  if (
    body.sourceFormat !== undefined &&
    !SOURCE_FORMATS.has(String(body.sourceFormat).toUpperCase())
  )
    return "部件生成仅支持 FBX 模型: " + body.sourceFormat;
  const file = /^https?:\/\//i.test(url) ? files.read(url) : null;
  if (!file || modelTypeOf(file.bytes)?.ext !== "fbx")
    return "AI 服务无法下载源模型，请重新上传 FBX 文件";
  return null;
}

export default function register(app) {
  const { files, tasks } = app;

  app.post("/api/vorta/part/create", { auth: true, paid: true }, ({ body, user }) => {
    const refusal = refusalOf(body, files);
    if (refusal) return fail(400, refusal);
    const { task, refusal: coins } = tasks.create(user, {
      kind: "part",
      modelType: "part-generate",
      label: "组件生成",
      taskType: 11,
      bizType: "model-processing",
      bizTypeName: "组件生成",
      params: body,
      produce: (t) => {
        const urls = Array.from({ length: PART_COUNT }, (_, i) => {
          const mesh = blobMesh({
            faces: 2_000,
            seed: seedOf(`${body.sourceModelUrl}|${i}`),
          });
          return files.put(
            `results/${t.id}/part-${i + 1}.glb`,
            meshGlb(mesh, { name: `part-${i + 1}` }),
            "model/gltf-binary",
          );
        });
        return {
          urls,
          resultModel: { cloudUrl: urls.join(","), name: "组件" },
        };
      },
    });
    if (coins) return coins;
    return ok(task.id);
  });
}
