// The licence check reads every program the install layout puts in place: scratch builds of tiny
// programs, compiled here, laid out by tools/install-layout.sh and read with readelf.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { checkBuild } from "../check-linked-licences.mjs";

const notice = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui/public/legal/04_copyright.md");
const scratch = mkdtempSync(path.join(os.tmpdir(), "licence-check-test-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

const source = path.join(scratch, "main.c");
writeFileSync(source, "int main(void) { return 0; }\n");

/** Compiles `out` from the tiny source, linking the libraries named (kept even though unused). */
function compile(out, { shared = false, libs = [] } = {}) {
  mkdirSync(path.dirname(out), { recursive: true });
  const kind = shared ? ["-shared", "-fPIC"] : [];
  execFileSync("cc", [...kind, "-o", out, source, "-Wl,--no-as-needed", ...libs.map((l) => `-l${l}`)]);
}

/** A build folder holding what the layout installs, plus `extra` programs in binaries/. */
function build(name, extra = {}) {
  const dir = path.join(scratch, name);
  compile(path.join(dir, "corvela"));
  compile(path.join(dir, "webext", "libcorvela_webext.so"), { shared: true });
  compile(path.join(dir, "binaries", "glb_optimizer_bridge"));
  compile(path.join(dir, "binaries", "glb_optimizer_bridge-mesh"));
  for (const [file, libs] of Object.entries(extra)) compile(path.join(dir, "binaries", file), { libs });
  return dir;
}

test("each installed program is read against its table", () => {
  const cases = [
    ["programs linking only the C runtime", {}, []],
    [
      "a new engine program linking a library its table lacks",
      { "glb_optimizer_bridge-new": ["sqlite3"] },
      ['binaries/glb_optimizer_bridge-new: libsqlite3.so.0: "SQLite" has no row in table 3.2'],
    ],
    [
      "a library no rule knows",
      { "glb_optimizer_bridge-odd": ["pcre2-8"] },
      ["binaries/glb_optimizer_bridge-odd: libpcre2-8.so.0: no component known for this library"],
    ],
  ];
  for (const [what, extra, problems] of cases) {
    assert.deepEqual(checkBuild(notice, build(what.replaceAll(" ", "-"), extra)), problems, what);
  }
});

test("a build the layout cannot install fails", () => {
  const dir = build("no-bridge");
  rmSync(path.join(dir, "binaries"), { recursive: true });
  assert.throws(() => checkBuild(notice, dir));
});
