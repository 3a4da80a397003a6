// Times the explorer in headless chromium, over several runs:
//   - the page opened to the example listed;
//   - the ROM-like image (4 Mi nibbles) chosen to listed whole (chosen half a
//     second after the page opened, as no reader is quicker);
//   - a link followed inside the whole ROM's listing, to its target on screen;
//   - scroll frames over the whole ROM in generation 3, past its longest line
//     (the interval between frames while the listing is scrolled, p50/p99);
//   - the memory of the browser's processes once the ROM is listed;
//   - with HOSTILE, each input of the hostile suite: the page's time to end
//     (listed or refused) against the command line's, from the first file
//     handed to the picker, and from the page's own event for the second
//     (the harness's round trips to set the pickers left out; 0 when the
//     page ended before the second file came).
// And the size of the WebAssembly and JS the page loads. A benchmark, not a
// test: the figures depend on the machine.
//
//   [SLOWDOWN=N] [HOSTILE_RUNS=N] node web/bench/page_bench.mjs SITE-FOLDER MAKE_ROM [RUNS] [TOOL MAKE_HOSTILE]
// (RUNS 0 with TOOL and MAKE_HOSTILE times the hostile suite alone.)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

const [site, makeRom, runs = "5", tool, makeHostile] = process.argv.slice(2);
// Runs of each hostile input; HOSTILE_RUNS in the environment sets it.
const hostileRuns = Number(process.env.HOSTILE_RUNS ?? 5);
const slowdown = Number(process.env.SLOWDOWN ?? 1);
const rom = mkdtempSync(join(tmpdir(), "tindrel-page-bench-"));
execFileSync(resolve(makeRom), [rom, "4"]);
const args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({
  executablePath: execFileSync("sh", ["-c", "command -v chromium"]).toString().trim(),
  args,
});
const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const quantile = (values, q) => sorted(values)[Math.min(values.length - 1, Math.floor(values.length * q))];
const range = (values) => `${median(values).toFixed(0)} ms median (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})`;
const url = pathToFileURL(resolve(site, "index.html")).href;

// Resident memory of the browser and all its children, in MiB.
function browserMemory() {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch { /* gone */ }
  }
  let kib = 0;
  const visit = (pid) => {
    try {
      kib += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch { /* gone */ }
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(browser.process().pid);
  return kib / 1024;
}

// A reader takes longer than this to choose files: the page has started.
const settle = () => new Promise((done) => setTimeout(done, 500));

// The ROM chosen with the length set to the whole image; resolves once listed.
async function openRom(page, generation) {
  await settle();
  await page.select("#generation", String(generation));
  await page.$eval("#length", (input) => { input.value = "FFFFFFFF"; });
  const began = performance.now();
  await (await page.$("#linker-file")).uploadFile(join(rom, "rom.o"));
  await (await page.$("#object-file")).uploadFile(join(rom, "rom.bin"));
  await page.waitForFunction(() => window.tindrelExplorer.listed()?.length === 0xffffffff &&
    document.getElementById("status").textContent.includes("lines") &&
    document.querySelector("#listing-lines div") !== null, { timeout: 60000, polling: 10 });
  return performance.now() - began;
}

const firstListing = [];
const wholeRom = [];
const follow = [];
const frames = [];
const memory = [];
const pageHeaps = [];
const wasmMemory = [];
for (let run = 0; run < Number(runs); ++run) {
  let page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  let began = performance.now();
  await page.goto(url);
  await page.click("#example");
  await page.waitForFunction(() => window.tindrelExplorer.listed() !== null &&
    document.querySelector("#listing-lines div[data-address]") !== null, { polling: 10 });
  firstListing.push(performance.now() - began);
  await page.close();

  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  wholeRom.push(await openRom(page, 5));
  await new Promise((done) => setTimeout(done, 1000));
  memory.push(browserMemory());
  // The page's own JS heap and its workers' (their WebAssembly memory apart).
  const heaps = [(await page.metrics()).JSHeapUsedSize];
  for (const worker of page.workers()) {
    heaps.push((await worker.client.send("Runtime.getHeapUsage")).usedSize);
  }
  pageHeaps.push(heaps.map((bytes) => bytes / 1048576));
  wasmMemory.push(await Promise.all(page.workers().map((worker) =>
    worker.evaluate(() => (self.tindrelMemory?.() ?? 0) / 1048576))));

  // Links far down the listing whose targets it shows: a name's.
  for (const line of [100000, 400000, 700000]) {
    let target = null;
    for (let screen = 0; target === null; ++screen) {
      const top = (line + screen * 40) * 16;
      await page.$eval("#listing", (box, to) => { box.scrollTop = to; }, top);
      // Two frames: the lines in sight are painted.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      target = await page.$$eval("#listing-lines a[data-target]", (links) => {
        const view = document.getElementById("listing").getBoundingClientRect();
        const a = links.find((link) => {
          const box = link.getBoundingClientRect();
          return !/^[0-9A-F]+$/.test(link.textContent) && !link.closest("div").textContent.includes(" =") &&
            box.top > view.top + 20 && box.bottom < view.bottom - 20 && box.right < view.right - 20;
        });
        if (!a) return null;
        a.id = "bench-link";
        return parseInt(a.dataset.target, 16);
      });
    }
    began = performance.now();
    await page.click("#bench-link");
    // The target on screen: selected in place (or, on a page that relists, listed).
    await page.waitForFunction((t) => {
      const explorer = window.tindrelExplorer;
      const place = explorer.place?.();
      if (place) return place.address === t && document.querySelector("#listing-lines div.current") !== null;
      return explorer.listed()?.start === t && document.querySelector("#listing-lines div") !== null;
    }, { polling: 5 }, target);
    follow.push(performance.now() - began);
    await page.goBack();
    await page.waitForFunction(() => window.tindrelExplorer.listed()?.length === 0xffffffff, { polling: 10 });
  }
  await page.close();

  // Scrolling the ROM in generation 3 from end to end, past its longest line.
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(url);
  await openRom(page, 3);
  // SLOWDOWN=N runs the page's thread N times slower while it scrolls: a
  // busy machine's margin, without loading the machine.
  if (slowdown > 1) await (await page.createCDPSession()).send("Emulation.setCPUThrottlingRate", { rate: slowdown });
  const longest = await page.evaluate(() => {
    const bytes = window.tindrelExplorer.listingBytes();
    let line = 0;
    let best = 0;
    let bestLength = 0;
    let from = 0;
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] !== 10) continue;
      if (i - from > bestLength) {
        bestLength = i - from;
        best = line;
      }
      ++line;
      from = i + 1;
    }
    return best;
  });
  const intervals = await page.evaluate((longestLine) => new Promise((done) => {
    const box = document.getElementById("listing");
    const line = 16;
    const steps = [];
    // Through the whole listing in 400 strides, then line by line-screenful
    // across the longest line.
    for (let i = 0; i <= 400; ++i) steps.push((box.scrollHeight - box.clientHeight) * (i / 400));
    for (let i = -60; i <= 60; ++i) steps.push((longestLine + i * 10) * line);
    const times = [];
    let last = null;
    let i = 0;
    const step = (now) => {
      if (last !== null) times.push(now - last);
      last = now;
      if (i === steps.length) {
        done(times);
        return;
      }
      box.scrollTop = steps[i++];
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }), longest);
  frames.push(...intervals);
  await page.close();
}

const hostile = [];
if (tool && makeHostile) {
  const folder = mkdtempSync(join(tmpdir(), "tindrel-page-bench-hostile-"));
  execFileSync(resolve(makeHostile), [folder]);
  const page = await browser.newPage();
  for (const name of readdirSync(folder).filter((n) => n.endsWith(".o")).map((n) => n.slice(0, -2)).sort()) {
    const linker = join(folder, `${name}.o`);
    const object = join(folder, `${name}.bin`);
    const times = { name, tool: [], page: [], own: [] };
    for (let run = 0; run < hostileRuns; ++run) {
      let began = performance.now();
      try {
        execFileSync(resolve(tool), [linker, "5", object, "0", "FFFFFFFF"], { stdio: "ignore", maxBuffer: 1 << 30 });
      } catch { /* a refusal is an end too */ }
      times.tool.push(performance.now() - began);
      await page.goto("about:blank");
      await page.goto(url);
      await page.select("#generation", "5");
      await page.$eval("#length", (input) => { input.value = "FFFFFFFF"; });
      await settle();
      // The page's end is noted by the page, at the change that shows it: a
      // linker file refused alone ends it before the object file is chosen.
      await page.evaluate(() => {
        document.getElementById("object-file").addEventListener("change", () => {
          window.benchChosen = performance.now();
        }, { capture: true, once: true });
        const ended = () => {
          const box = document.getElementById("error");
          return (!box.hidden && !/^choose /.test(box.textContent)) ||
            window.tindrelExplorer.listed()?.length === 0xffffffff;
        };
        const watch = new MutationObserver(() => {
          if (!ended()) return;
          window.benchEnded = performance.now();
          watch.disconnect();
        });
        watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      const pageBegan = await page.evaluate(() => performance.now());
      await (await page.$("#linker-file")).uploadFile(linker);
      await (await page.$("#object-file")).uploadFile(object);
      await page.waitForFunction(() => window.benchEnded !== undefined && window.benchChosen !== undefined,
        { timeout: 300000, polling: 10 });
      const [ended, chosen] = await page.evaluate(() => [window.benchEnded, window.benchChosen]);
      times.page.push(ended - pageBegan);
      times.own.push(Math.max(0, ended - chosen));
    }
    hostile.push(times);
  }
  await page.close();
}
await browser.close();

const shipped = readdirSync(site).filter((name) => name.endsWith(".js") && name !== "example.js");
const bytes = shipped.reduce((sum, name) => sum + statSync(join(site, name)).size, 0);
console.log(`runs: ${runs}`);
// RUNS 0 times the hostile suite alone.
if (firstListing.length) {
  console.log(`example, page opened to listed: ${range(firstListing)}`);
  console.log(`ROM-like image (4 Mi nibbles), chosen to listed whole: ${range(wholeRom)}`);
  console.log(`link followed inside the whole ROM's listing to its target on screen: ${range(follow)}`);
  console.log(`scroll frames over the ROM in generation 3, past its longest line${slowdown > 1 ? ` (${slowdown}x slower)` : ""}: p50 ${quantile(frames, 0.5).toFixed(1)} ms, ` +
    `p99 ${quantile(frames, 0.99).toFixed(1)} ms, worst ${Math.max(...frames).toFixed(1)} ms (${frames.length} frames)`);
  console.log(`memory of the browser's processes, the ROM listed: ${median(memory).toFixed(0)} MiB median`);
  const last = pageHeaps[pageHeaps.length - 1];
  console.log(`  of which JS heaps (page, workers): ${last.map((mib) => mib.toFixed(0)).join(", ")} MiB; ` +
    `WebAssembly memory of the workers: ${wasmMemory[wasmMemory.length - 1].map((mib) => mib.toFixed(0)).join(", ")} MiB`);
}
if (hostile.length) {
  const span = (values) => `${median(values).toFixed(0)} (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})`;
  const ratio = (values, t) => `${(median(values) / median(t)).toFixed(1)}x`;
  console.log("hostile input | command line ms | page ms, from the first file | x | " +
    "page ms, from the second file's event | x");
  for (const { name, tool: t, page: p, own } of hostile) {
    console.log(`${name} | ${span(t)} | ${span(p)} | ${ratio(p, t)} | ${span(own)} | ${ratio(own, t)}`);
  }
}
console.log(`WebAssembly and JS (${shipped.join(", ")}): ${(bytes / 1024).toFixed(0)} KiB`);
