// Writes the site: the page's own files as they are, the worker as one script
// held in a string (the wasm glue, the library's JS module and the worker's
// loop), and the example's two files as base64.
//
//   node bundle.mjs GLUE.js SOURCE-FOLDER SITE-FOLDER LINKER-FILE OBJECT-FILE
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";

const [glue, sources, site, linker, image] = process.argv.slice(2);
mkdirSync(site, { recursive: true });
const inWorker = new Set(["tindrel.js", "worker.js"]);
for (const name of readdirSync(sources)) {
  if (!inWorker.has(name)) writeFileSync(join(site, name), readFileSync(join(sources, name)));
}
const worker = [glue, join(sources, "tindrel.js"), join(sources, "worker.js")]
  .map((path) => readFileSync(path, "utf8"))
  .join("\n");
writeFileSync(
  join(site, "worker-source.js"),
  `// The explorer's worker, to be started from a Blob.\nself.tindrelWorkerSource = ${JSON.stringify(worker)};\n`,
);
const example = {
  linker: { name: basename(linker), base64: readFileSync(linker).toString("base64") },
  image: { name: basename(image), base64: readFileSync(image).toString("base64") },
};
writeFileSync(join(site, "example.js"), `// The example, shipped with the page.\nself.tindrelExample = ${JSON.stringify(example)};\n`);
