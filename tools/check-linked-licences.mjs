#!/usr/bin/env node
// Checks that the copyright notice names every library a program links: each shared library in
// the program's dynamic section (readelf -d) maps to a component, and that component has a row in
// the notice's table for the program. A library no rule knows fails too, so that a new dependency
// cannot ship without its row.
// Usage: check-linked-licences.mjs <notice.md> <"3.1"|"3.2"> <program> [<"3.1"|"3.2"> <program> ...]
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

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

if (import.meta.url === `file://${process.argv[1]}`) {
  const [notice, ...pairs] = process.argv.slice(2);
  const tables = tablesOf(readFileSync(notice, "utf8"));
  const problems = [];
  for (let i = 0; i + 1 < pairs.length; i += 2)
    problems.push(
      ...missingRows(tables, pairs[i], neededOf(pairs[i + 1])).map(
        (p) => `${pairs[i + 1]}: ${p}`,
      ),
    );
  if (pairs.length < 2) problems.push("no program given");
  for (const p of problems) console.error(p);
  if (problems.length === 0)
    console.log("every linked library has its row in the copyright notice");
  process.exit(problems.length === 0 ? 0 : 1);
}
