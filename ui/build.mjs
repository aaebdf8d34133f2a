// Bundles the page into one folder for the program to embed: index.html, app.js (one minified
// module graph), app.css and the icon.
//   node build.mjs --outdir DIR
import { build } from "esbuild";
import { copyFile, mkdir, readdir, rm } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const at = args.indexOf("--outdir");
const outdir = at >= 0 && args[at + 1] ? args[at + 1] : join(here, "dist");

await mkdir(outdir, { recursive: true });
for (const name of await readdir(outdir)) await rm(join(outdir, name), { recursive: true, force: true });

await build({
  entryPoints: { app: join(here, "src/main.js") },
  bundle: true,
  minify: true,
  format: "esm",
  target: ["es2022"],
  outdir,
  legalComments: "none",
  logLevel: "warning",
});
await copyFile(join(here, "index.html"), join(outdir, "index.html"));
await copyFile(join(here, "../icons/128x128.png"), join(outdir, "favicon.png"));
