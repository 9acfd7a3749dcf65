// The double's part generation: an uploaded FBX becomes a paid task whose result is several closed
// GLB parts; a source that is not an uploaded FBX is refused before any coin is frozen.
import assert from "node:assert/strict";
import { test } from "node:test";
import { signIn, useCloud } from "./harness.mjs";
import { isClosed, readGlb } from "./meshCheck.mjs";
import { PART_COUNT } from "./routes/parts.mjs";

const cloud = useCloud();
const c = () => cloud.current;
const FBX = Buffer.concat([
  Buffer.from("Kaydara FBX Binary  \0"),
  Buffer.alloc(64),
]);

test("an uploaded FBX becomes closed GLB parts, charged the part-generate price", async () => {
  const client = await signIn(c());
  const price = (
    await client.get("/api/seedream/cost?modelType=part-generate&count=1")
  ).data;
  const upload = await client.upload("/api/upload/model", FBX, "robot.fbx");
  assert.equal(upload.code, 200, upload.message);
  const created = await client.post("/api/vorta/part/create", {
    sourceModelUrl: upload.data.url,
    sourceFormat: "FBX",
  });
  assert.equal(created.code, 200, created.message);
  let status;
  for (let i = 0; i < 10 && status?.status !== "completed"; i++)
    status = (await client.get("/api/seedream/task-status/" + created.data))
      .data;
  assert.equal(status.status, "completed");
  const urls = status.resultModel.cloudUrl.split(",");
  assert.equal(urls.length, PART_COUNT);
  for (const url of urls) {
    const glb = readGlb(Buffer.from(await (await fetch(url)).arrayBuffer()));
    const primitive = glb.json.meshes[0].primitives[0];
    assert.ok(
      isClosed(
        glb.read(primitive.attributes.POSITION),
        glb.read(primitive.indices),
      ),
      url,
    );
  }
  assert.deepEqual(
    [client.user.goldBalance, client.user.frozenGold],
    [100 - price, 0],
  );
  const [order] = (await client.post("/api/tasks/list")).data;
  assert.deepEqual(
    [order.taskType, order.costGold, order.status],
    [11, price, 2],
  );
});

test("refuses a missing, foreign or non-FBX source without freezing coins", async () => {
  const client = await signIn(c());
  const stl = await client.upload(
    "/api/upload/model",
    Buffer.from("solid x\nendsolid x\n"),
    "a.stl",
  );
  for (const [body, message] of [
    [{}, "请提供源模型地址"],
    [
      { sourceModelUrl: "http://127.0.0.1:1/none.fbx" },
      "AI 服务无法下载源模型，请重新上传 FBX 文件",
    ],
    [
      { sourceModelUrl: stl.data?.url ?? "x" },
      "AI 服务无法下载源模型，请重新上传 FBX 文件",
    ],
    [
      { sourceModelUrl: "x", sourceFormat: "STL" },
      "部件生成仅支持 FBX 模型: STL",
    ],
  ]) {
    const res = await client.post("/api/vorta/part/create", body);
    assert.deepEqual([res.code, res.message], [400, message]);
  }
  assert.deepEqual([client.user.goldBalance, client.user.frozenGold], [100, 0]);
});
