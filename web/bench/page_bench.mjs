// Times the explorer in headless chromium: the example's first listing
// visible after the page is opened, and the whole ROM-like image listed and
// scrolled to its end; and the size of the WebAssembly and JS the page loads.
// A benchmark, not a test: the figures depend on the machine.
//
//   node web/bench/page_bench.mjs SITE-FOLDER MAKE_ROM [RUNS]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

const [site, makeRom, runs = "5"] = process.argv.slice(2);
const rom = mkdtempSync(join(tmpdir(), "tindrel-page-bench-"));
execFileSync(resolve(makeRom), [rom, "4"]);
const args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({
  executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(),
  args,
});
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
const url = pathToFileURL(resolve(site, "index.html")).href;
const firstListing = [];
const wholeRom = [];
for (let run = 0; run < Number(runs); ++run) {
  let page = await browser.newPage();
  let began = performance.now();
  await page.goto(url);
  await page.click("#example");
  await page.waitForSelector("#listing-lines div[data-address]");
  firstListing.push(performance.now() - began);
  await page.close();

  page = await browser.newPage();
  await page.goto(url);
  await page.select("#generation", "5");
  await page.$eval("#length", (input) => { input.value = "FFFFFFFF"; });
  began = performance.now();
  await (await page.$("#linker-file")).uploadFile(join(rom, "rom.o"));
  await (await page.$("#object-file")).uploadFile(join(rom, "rom.bin"));
  await page.waitForFunction(() => document.getElementById("status").textContent.includes("lines") &&
    window.tindrelExplorer.listingBytes().length > 1e7, { timeout: 60000, polling: 20 });
  await page.$eval("#listing", (box) => { box.scrollTop = box.scrollHeight; });
  await page.waitForFunction(() => {
    const box = document.getElementById("listing");
    const lines = document.querySelectorAll("#listing-lines div");
    return box.scrollTop > 0 && lines.length > 0;
  }, { polling: 20 });
  wholeRom.push(performance.now() - began);
  await page.close();
}
await browser.close();
const shipped = readdirSync(site).filter((name) => name.endsWith(".js") && name !== "example.js");
const bytes = shipped.reduce((sum, name) => sum + statSync(join(site, name)).size, 0);
console.log(`runs: ${runs}`);
console.log(`example, page opened to first listing visible: ${median(firstListing).toFixed(0)} ms median`);
console.log(`ROM-like image (4 Mi nibbles), files chosen to listed whole and scrolled to its end: ${median(wholeRom).toFixed(0)} ms median`);
console.log(`WebAssembly and JS (${shipped.join(", ")}): ${(bytes / 1024).toFixed(0)} KiB`);
