// Which key the double signs update packages with, run as `make run` and the test runner run it: a
// copy of the double in a folder of its own stands for the checkout, so that whatever it writes
// there shows. Signatures are checked with Debian's minisign.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  cpSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { makeKeyFiles } from "./lib/minisign.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const scratch = mkdtempSync(path.join(tmpdir(), "cloud-update-key-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

/** The double's files laid out as in the checkout, under a fresh folder. */
function checkoutCopy() {
  const checkout = mkdtempSync(path.join(scratch, "checkout-"));
  const own = path.join(checkout, "testing", "cloud");
  for (const part of ["server.mjs", "lib", "routes"])
    cpSync(path.join(HERE, part), path.join(own, part), { recursive: true });
  return checkout;
}

const filesUnder = (dir) =>
  readdirSync(dir, { recursive: true }).map(String).sort();

/** Starts the copy's server.mjs with `env` on free ports; resolves with {url, stop()}. */
function startDouble(checkout, env) {
  const base = { ...process.env };
  delete base.CLOUD_UPDATE_KEY_DIR;
  const child = spawn(
    process.execPath,
    [path.join(checkout, "testing", "cloud", "server.mjs")],
    {
      cwd: checkout,
      env: { ...base, CLOUD_PORT: "0", CLOUD_FILES_PORT: "0", ...env },
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once("exit", resolve);
      child.kill("SIGTERM");
    });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve({ url: m[1], stop });
    });
    child.once("exit", (code) =>
      reject(new Error(`the double exited with ${code}: ${out}`)),
    );
  });
}

/** Offers a signed 0.2.0 and fetches what a client gets: the package and its signature, as files. */
async function signedPackage(url) {
  const offered = await fetch(url + "/__control/update", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ mode: "signed" }),
  });
  assert.equal(offered.status, 200);
  const answer = await (
    await fetch(url + "/desktop/update/linux/x86_64/0.1.0")
  ).json();
  const bytes = Buffer.from(await (await fetch(answer.url)).arrayBuffer());
  const dir = mkdtempSync(path.join(scratch, "package-"));
  const file = path.join(dir, "corvela-0.2.0.tar.gz");
  writeFileSync(file, bytes);
  writeFileSync(file + ".minisig", answer.signature);
  return file;
}

/** Whether minisign finds `file` signed by the secret half of `publicKey`. */
function verifies(file, publicKey) {
  try {
    execFileSync("minisign", ["-V", "-q", "-p", publicKey, "-m", file], {
      stdio: "ignore",
    });
    return true;
  } catch {
    return false;
  }
}

test("with CLOUD_UPDATE_KEY_DIR the double signs with that folder's key and writes nothing into the checkout", async () => {
  const keys = mkdtempSync(path.join(scratch, "update-key-"));
  makeKeyFiles(keys);
  const checkout = checkoutCopy();
  const before = filesUnder(checkout);
  const double = await startDouble(checkout, { CLOUD_UPDATE_KEY_DIR: keys });
  try {
    const file = await signedPackage(double.url);
    assert.ok(
      verifies(file, path.join(keys, "minisign.pub")),
      "signed with the key of the folder given",
    );
  } finally {
    await double.stop();
  }
  assert.deepEqual(filesUnder(checkout), before);
  assert.deepEqual(filesUnder(keys), ["minisign.key", "minisign.pub"]);
});

test("without a key folder the double signs with a key of its own and writes nothing into the checkout", async () => {
  const checkout = checkoutCopy();
  const before = filesUnder(checkout);
  const double = await startDouble(checkout, {});
  try {
    const file = await signedPackage(double.url);
    assert.match(
      readFileSync(file + ".minisig", "utf8"),
      /^untrusted comment: .*\n.+\ntrusted comment: /,
    );
  } finally {
    await double.stop();
  }
  assert.deepEqual(filesUnder(checkout), before);
});
