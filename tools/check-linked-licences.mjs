#!/usr/bin/env node
// Checks that the copyright notice names every library an installed program links: the build is
// laid out as `make install` lays it out (tools/install-layout.sh, into a scratch root), and each
// shared library in the dynamic section (readelf -d) of every program there maps to a component
// with a row in the notice's table for it: `corvela` and `webext/*` against 3.1, every file in
// `binaries/` against 3.2. A library no rule knows fails too, so that a new dependency cannot ship
// without its row, and a new program is read as soon as the layout installs it.
// Usage: check-linked-licences.mjs <notice.md> <build dir>
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const layoutScript = path.join(path.dirname(fileURLToPath(import.meta.url)), "install-layout.sh");

// Shared library name (without "lib" and the version) -> the component's name in the notice.
const RULES = [
  [/^(c|m|pthread|dl|rt)$|^ld-linux/, "glibc"],
  [/^(stdc\+\+|gcc_s)$/, "libstdc++"],
  [/^(gtk|gdk)-3$/, "GTK 3"],
  [/^(glib|gobject|gio|gmodule|gthread)-2\.0$/, "GLib"],
  [/^(pango|pangocairo|pangoft2)-1\.0$/, "Pango"],
  [/^atk-1\.0$/, "ATK"],
  [/^gdk_pixbuf-2\.0$/, "GdkPixbuf"],
  [/^cairo(-gobject)?$/, "cairo"],
  [/^harfbuzz$/, "HarfBuzz"],
  [/^z$/, "zlib"],
  [/^(webkit2gtk|javascriptcoregtk)-4\.1$/, "WebKitGTK"],
  [/^soup-3\.0$/, "libsoup"],
  [/^notify$/, "libnotify"],
  [/^curl(-gnutls)?$/, "libcurl"],
  [/^(ssl|crypto)$/, "OpenSSL"],
  [/^sodium$/, "libsodium"],
  [/^archive$/, "libarchive"],
  [/^zip$/, "libzip"],
  [/^expat$/, "Expat"],
  [/^brotli(dec|enc|common)$/, "Brotli"],
  [/^sqlite3$/, "SQLite"],
  [/^spdlog$/, "spdlog"],
  [/^fmt$/, "{fmt}"],
  [/^TK/, "Open CASCADE Technology"],
  [/^opencv_/, "OpenCV"],
  [/^assimp$/, "Assimp"],
  [/^meshoptimizer$/, "meshoptimizer"],
  [/^tbb(malloc)?(_proxy)?$/, "oneTBB"],
  [/^openvdb$/, "OpenVDB"],
  [/^Imath(-[\d_]+)?$/, "Imath"],
  [/^polyclipping$/, "Clipper (polyclipping)"],
  [/^gmp(xx)?$/, "GMP"],
  [/^mpfr$/, "MPFR"],
  [/^mosquitto$/, "libmosquitto"],
];

/** The component names of each licence table, by the number of the heading above it ("3.1"). */
export function tablesOf(markdown) {
  const tables = new Map();
  let section = null;
  for (const line of markdown.split("\n")) {
    const heading = /^###\s+(\d+\.\d+)\s/.exec(line);
    if (heading) section = heading[1];
    else if (
      section &&
      line.startsWith("| ") &&
      !line.startsWith("| 组件") &&
      !line.startsWith("|---")
    ) {
      const names = line.split("|")[1].trim().split("、");
      tables.set(section, [...(tables.get(section) ?? []), ...names]);
    }
  }
  return tables;
}

/** "libfoo-1.0.so.3" -> "foo-1.0"; "ld-linux-x86-64.so.2" stays itself. */
export const libraryName = (soname) =>
  soname.replace(/^lib/, "").replace(/\.so(\..*)?$/, "");

export function componentOf(soname) {
  const name = libraryName(soname);
  return RULES.find(([pattern]) => pattern.test(name))?.[1] ?? null;
}

export function neededOf(program) {
  const dynamic = execFileSync("readelf", ["-d", program], {
    encoding: "utf8",
  });
  return [
    ...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g),
  ].map((m) => m[1]);
}

/** The problems: libraries no rule knows, and components the table lacks. */
export function missingRows(tables, section, needed) {
  const rows = tables.get(section) ?? [];
  const problems = [];
  for (const soname of needed) {
    const component = componentOf(soname);
    if (!component)
      problems.push(`${soname}: no component known for this library`);
    else if (!rows.includes(component))
      problems.push(`${soname}: "${component}" has no row in table ${section}`);
  }
  return problems;
}

const filesIn = (dir) =>
  existsSync(dir)
    ? readdirSync(dir)
        .sort()
        .map((name) => path.join(dir, name))
    : [];

/** The installed programs of a version folder, by the notice's table they answer to. */
export function programsOf(versionDir) {
  const main = path.join(versionDir, "corvela");
  return {
    3.1: [...(existsSync(main) ? [main] : []), ...filesIn(path.join(versionDir, "webext"))],
    3.2: filesIn(path.join(versionDir, "binaries")),
  };
}

/** The problems of the build in `buildDir`, laid out as installed, against the notice's tables. */
export function checkBuild(notice, buildDir) {
  const tables = tablesOf(readFileSync(notice, "utf8"));
  const root = mkdtempSync(path.join(os.tmpdir(), "licence-layout-"));
  try {
    execFileSync("bash", [layoutScript, buildDir, root, "0.0.0"], { stdio: ["ignore", "ignore", "pipe"] });
    const versionDir = path.join(root, "versions", "0.0.0");
    const problems = [];
    for (const [section, programs] of Object.entries(programsOf(versionDir))) {
      if (programs.length === 0) problems.push(`no installed program found for table ${section}`);
      for (const program of programs) {
        const shown = path.relative(versionDir, program);
        let needed;
        try {
          needed = neededOf(program);
        } catch (e) {
          problems.push(`${shown}: cannot be read: ${String(e.stderr ?? e.message).trim()}`);
          continue;
        }
        problems.push(...missingRows(tables, section, needed).map((p) => `${shown}: ${p}`));
      }
    }
    return problems;
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [notice, buildDir] = process.argv.slice(2);
  let problems;
  try {
    problems = notice && buildDir ? checkBuild(notice, buildDir) : ["usage: check-linked-licences.mjs <notice.md> <build dir>"];
  } catch (e) {
    problems = [`the build cannot be laid out: ${String(e.stderr ?? e.message).trim()}`];
  }
  for (const p of problems) console.error(p);
  if (problems.length === 0)
    console.log("every linked library has its row in the copyright notice");
  process.exit(problems.length === 0 ? 0 : 1);
}
