// The explorer in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. The listing the page holds must be the command line's
// standard output, byte for byte, produced in the same run.
//
//   TINDREL_SITE=build/web/site TINDREL_TOOL=build/release/tindrel \
//   TINDREL_MAKE_ROM=build/release/make_rom TINDREL_MAKE_HOSTILE=build/release/tests/make_hostile \
//   TINDREL_SHOTS=build/web node --test web/tests/
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, extname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

const root = resolve(import.meta.dirname, "../..");
const site = resolve(process.env.TINDREL_SITE ?? join(root, "build/web/site"));
const tool = resolve(process.env.TINDREL_TOOL ?? join(root, "build/release/tindrel"));
const makeRom = resolve(process.env.TINDREL_MAKE_ROM ?? join(root, "build/release/make_rom"));
const makeHostile = resolve(process.env.TINDREL_MAKE_HOSTILE ?? join(root, "build/release/tests/make_hostile"));
const shots = resolve(process.env.TINDREL_SHOTS ?? join(root, "build/web"));
const chromium = process.env.TINDREL_CHROMIUM ?? "chromium";
const examples = join(root, "examples");

// What the command line writes to standard output for these arguments.
function commandLine(...args) {
  return execFileSync(tool, args, { cwd: root, maxBuffer: 1 << 30 });
}

const scratch = mkdtempSync(join(tmpdir(), "tindrel-web-"));
let browser;
let server;
let origin;

before(async () => {
  // A static server over the site, as a user's would be.
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  server = createServer((request, response) => {
    const path = join(site, new URL(request.url, "http://x").pathname);
    try {
      const body = readFileSync(path.endsWith("/") ? join(path, "index.html") : path);
      response.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  // Chromium refuses to start as root without giving up its sandbox.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({
    executablePath: execFileSync("sh", ["-c", `command -v ${chromium}`]).toString().trim(),
    args,
    userDataDir: mkdtempSync(join(scratch, "profile-")),
  });
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function openPage(url = `${origin}/index.html`, { width = 1200, height = 800, dark = false } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  if (dark) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`);
  });
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(origin) && !url.startsWith("file:") && !url.startsWith("blob:") &&
        !url.startsWith("data:")) {
      problems.push(`request to another host: ${url}`);
    }
  });
  await page.goto(url);
  page.problems = problems;
  return page;
}

async function listingBytes(page) {
  return Buffer.from(await page.evaluate(() => Array.from(window.tindrelExplorer.listingBytes())));
}

async function listingDigest(page) {
  return page.evaluate(async () => {
    const digest = await crypto.subtle.digest("SHA-256", window.tindrelExplorer.listingBytes());
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
  });
}

// Waits until the page shows a listing that starts at `start` (hex), and
// with `length` (hex) when it is given.
async function waitForListing(page, start, length = undefined, generation = undefined) {
  try {
    await page.waitForFunction(
      (wanted, range, gen) => {
        const listed = window.tindrelExplorer.listed();
        return listed !== null && listed.start === parseInt(wanted, 16) &&
          (range === undefined || listed.length === (range === "" ? null : parseInt(range, 16))) &&
          (gen === undefined || listed.generation === gen) &&
          document.querySelector("#listing-lines div") !== null;
      },
      { timeout: 60000 }, start, length, generation);
  } catch (error) {
    // Say what the page shows instead.
    const shown = await page.evaluate(() => [document.getElementById("status").textContent,
      document.getElementById("error").textContent, JSON.stringify(window.tindrelExplorer.listed())]);
    throw new Error(`${error.message}; the page shows ${JSON.stringify(shown)}`);
  }
}

async function setRange(page, generation, start, length) {
  await page.select("#generation", String(generation));
  await page.$eval("#start", (input, value) => { input.value = value; }, start);
  await page.$eval("#length", (input, value) => { input.value = value; }, length);
}

async function openFiles(page, linker, object) {
  await (await page.$("#linker-file")).uploadFile(linker);
  await (await page.$("#object-file")).uploadFile(object);
}


// A CSS rgb() colour in OKLab, where distance follows how different colours look.
function oklab(css) {
  const [r, g, b] = css.match(/\d+/g).slice(0, 3).map((v) => {
    const c = Number(v) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s, 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s];
}
const difference = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const text = (page, selector) => page.$eval(selector, (element) => element.textContent);
const errorShown = (page) => page.$eval("#error", (box) => (box.hidden ? "" : box.textContent));
async function waitForError(page, pattern) {
  await page.waitForFunction((source) => {
    const box = document.getElementById("error");
    return !box.hidden && new RegExp(source).test(box.textContent);
  }, { timeout: 60000 }, pattern.source);
}
const place = (page) => page.evaluate(() => window.tindrelExplorer.place());

// The ROM-like image, made once for the tests that need a real ROM's size.
let romFolder;
function rom() {
  if (!romFolder) {
    romFolder = mkdtempSync(join(scratch, "rom-"));
    execFileSync(makeRom, [romFolder, "4"]);
  }
  return { linker: join(romFolder, "rom.o"), object: join(romFolder, "rom.bin") };
}
// The ROM listed whole in `generation`, and what the command line lists.
async function openRom(page, generation) {
  const { linker, object } = rom();
  await setRange(page, generation, "0", "FFFFFFFF");
  await openFiles(page, linker, object);
  await waitForListing(page, "0", "FFFFFFFF", generation);
  return commandLine(linker, String(generation), object, "0", "FFFFFFFF");
}

describe("the example", () => {
  test("opened from a file:// URL lists what the command line lists; the pickers name it", async () => {
    const page = await openPage(pathToFileURL(join(site, "index.html")).href);
    await page.click("#example");
    // In generation 5, which knows all the example's prologs: no hint of a wrong generation.
    await waitForListing(page, "0", "", 5);
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "5", "examples/demo.bin", "0"));
    assert.equal(await page.$eval("#hint", (hint) => hint.hidden), true);
    assert.equal(await page.$eval("#progress", (bar) => bar.hidden), true, "the progress bar goes once listed");
    assert.deepEqual(
      await page.evaluate(() => [document.getElementById("linker-file").files[0]?.name,
        document.getElementById("object-file").files[0]?.name]),
      ["demo.o", "demo.bin"]);
    assert.equal(await text(page, "#linker-name"), "the example");
    assert.equal(await text(page, "#object-name"), "the example");
    assert.deepEqual(page.problems, []);
    await page.screenshot({ path: join(shots, "explorer-example.png") });
    await page.close();
  });

  test("every generation, the whole image and a range, byte for byte", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    for (const generation of [1, 2, 3, 4, 5]) {
      for (const [start, length] of [["0", "FFFFFFFF"], ["A4", "F0"], ["303", ""]]) {
        await setRange(page, generation, start, length);
        await page.click("#list");
        await waitForListing(page, start, length, generation);
        const args = ["examples/demo.o", String(generation), "examples/demo.bin", start];
        if (length) args.push(length);
        assert.deepEqual(await listingBytes(page), commandLine(...args), `generation ${generation} ${start} ${length}`);
      }
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test("changing the generation relists; the hint shows the command line's warning", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await setRange(page, 3, "0", "FFFFFFFF");
    await page.click("#list");
    await waitForListing(page, "0", "FFFFFFFF", 3);
    assert.equal(await text(page, "#hint"),
      "prologs that generation 3 does not know were met and shown as bare names; the generation may be wrong");
    await page.select("#generation", "5");
    await waitForListing(page, "0", "FFFFFFFF", 5);
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "5", "examples/demo.bin", "0", "FFFFFFFF"));
    assert.equal(await page.$eval("#hint", (hint) => hint.hidden), true, "no warning in generation 5");
    assert.match(page.url(), /#example&g=5&a=0&n=FFFFFFFF&l=\d+$/);
    // The fields are read as the command line reads its arguments, with its warnings.
    await setRange(page, 5, "28h", "123456789");
    await page.click("#list");
    await waitForListing(page, "28", "FFFFFFFF", 5);
    assert.equal(await text(page, "#hint"), 'the start address "28h" is not entirely a hexadecimal number; ' +
      'it was read as 28\nthe length "123456789" is beyond 32 bits; it was read as FFFFFFFF');
    await page.close();
  });

  test("a link in the hash opens the same view, down to the line; a bad one says so", async () => {
    let page = await openPage(`${origin}/index.html#example&g=5&a=A4&n=F0&l=4`);
    await waitForListing(page, "A4");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "5", "examples/demo.bin", "A4", "F0"));
    assert.equal((await place(page)).line, 3);
    await page.close();
    // The example's name alone opens it, as its button does.
    page = await openPage(`${origin}/index.html#example`);
    await waitForListing(page, "0", "", 5);
    await page.close();
    // Every bad or unknown part is said, with or without a start.
    for (const [hash, message] of [
      ["example&g=0&a=0", "the generation must be 1 to 5, not 0"],
      ["example&g=9&a=0", "the generation must be 1 to 5, not 9"],
      ["g=x&a=0", "the link's generation g=x is not a number"],
      ["g=3&a=zz", "the link's start a=zz is not a hexadecimal number of 1 to 8 digits"],
      ["g=3&a=0&n=-1", "the link's length n=-1 is not a hexadecimal number of 1 to 8 digits"],
      ["g=3&a=0&l=x", "the link's line l=x is not a line number"],
      ["g=3&c=dis&a=0", "the link's code view c=dis is not one of hex, asm, flow"],
      ["example&g=5&c=foo", "the link's code view c=foo is not one of hex, asm, flow"],
      ["example&g=9", "the generation must be 1 to 5, not 9"],
      ["example&x=1&l=0", "the link's part x=1 is not one of example, g, c, a, n, l\nthe link's line l=0 is not a line number"],
      // A link for files of the user's own cannot open them by itself.
      ["g=3&a=28", /^this link \(#g=3&a=28\) is for files of your own: choose the linker file and the object file again/],
    ]) {
      page = await openPage(`${origin}/index.html#${hash}`);
      await page.waitForFunction(() => !document.getElementById("error").hidden);
      if (typeof message === "string") assert.equal(await errorShown(page), message, hash);
      else assert.match(await errorShown(page), message, hash);
      await page.close();
    }
    // Chosen again, the user's files open at the link's place.
    page = await openPage(`${origin}/index.html#g=3&a=28`);
    await openFiles(page, join(examples, "demo.o"), join(examples, "demo.bin"));
    await waitForListing(page, "28");
    assert.equal(await errorShown(page), "");
    await page.close();
  });

  test("the code views list what --code lists, kept in the hash; targets are links; disassemble sweeps", async () => {
    const page = await openPage(`${origin}/index.html#example&g=5&c=asm&a=0&n=FFFFFFFF`, { height: 1000 });
    await waitForListing(page, "0", "FFFFFFFF", 5);
    assert.equal(await page.$eval("#code", (select) => select.value), "asm");
    const cli = (view, start, length) => commandLine(`--code=${view}`, "examples/demo.o", "5", "examples/demo.bin",
      start, ...(length ? [length] : []));
    assert.deepEqual(await listingBytes(page), cli("asm", "0", "FFFFFFFF"));
    // Changing the view relists, the object selected stays selected, and the hash keeps the view.
    await page.click("#jump");
    await page.type("#jump-field", "subr");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tindrelExplorer.place().address === 0x3f7);
    await page.select("#code", "flow");
    await page.waitForFunction(() => window.tindrelExplorer.listed()?.code === "flow");
    assert.deepEqual(await listingBytes(page), cli("flow", "0", "FFFFFFFF"));
    assert.equal((await place(page)).address, 0x3f7);
    assert.match(await page.$eval("#listing-lines div.current", (div) => div.textContent), /^003F7 /, "in sight");
    assert.match(page.url(), /#example&g=5&c=flow&a=0&n=FFFFFFFF&l=\d+$/);
    for (const [view, start, length] of [["asm", "3AF", ""], ["flow", "3DE", "40"], ["hex", "3AF", ""]]) {
      await page.select("#code", view);
      await setRange(page, 5, start, length);
      await page.click("#list");
      await page.waitForFunction((v, a) => window.tindrelExplorer.listed()?.code === v &&
        window.tindrelExplorer.listed().start === parseInt(a, 16), {}, view, start);
      assert.deepEqual(await listingBytes(page), cli(view, start, length), `${view} ${start} ${length}`);
    }

    // The library's targets are links, on the object line or a test's GOYES
    // line; a target outside the image (SAVPTR) and a constant (D0=(5) =DEMO) are not.
    await page.goto(`${origin}/index.html#example&g=5&c=flow&a=0&n=FFFFFFFF`);
    await waitForListing(page, "0", "FFFFFFFF", 5);
    await page.waitForFunction(() => window.tindrelExplorer.rowsReady());
    const rows = cli("flow", "0", "FFFFFFFF").toString("latin1").split("\r\n");
    const mcode = rows.indexOf("003AF CCD20  CODE");
    await page.$eval("#listing", (box, line) => { box.scrollTop = line * 16; }, mcode);
    await page.waitForSelector(`#listing-lines div[data-line="${mcode + 31}"]`);
    const linked = await page.$$eval("#listing-lines div[data-line]", (divs) => divs.map((div) =>
      [div.textContent, [...div.querySelectorAll("a[data-target]")].map((a) => `${a.textContent}>${a.dataset.target}`).join()])
      .filter(([line]) => /^(003[B-F][0-9A-F] [0-9A-F]|  )/.test(line)));
    assert.deepEqual(linked.filter(([, links]) => links), [
      ["               GOYES   003D7", "003D7>3D7"],
      ["003CF 7420     GOSUB   =SUBR", "=SUBR>3F7"],
      ["003E3 8EE00    GOSUBL  =SUBR", "=SUBR>3F7"],
    ]);
    assert.ok(linked.some(([line, links]) => line.includes("GOSBVL  =SAVPTR") && !links));
    assert.ok(linked.some(([line, links]) => line.includes("D0=(5)  =DEMO") && !links));
    // Followed like a pointer: the same listing, its line selected, focus kept.
    await page.click('#listing-lines a[data-target="3F7"]');
    await page.waitForFunction(() => window.tindrelExplorer.place().address === 0x3f7);
    assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
    assert.equal((await page.evaluate(() => window.tindrelExplorer.listed())).length, 0xffffffff);
    // Where used, in the view listed: the calls that reach it.
    await page.click("#where-used");
    await page.waitForFunction(() => /uses?,/.test(document.getElementById("where-used-title").textContent));
    assert.deepEqual(await page.$$eval("#where-used-results li", (items) => items.map((li) => li.textContent)),
      ["003CF use GOSUB   =SUBR", "003E3 use GOSUBL  =SUBR", "003F7 definition reached-code"]);
    // An instruction shorter than five nibbles is a line of its own, and its nibbles are its own.
    await page.click('#listing-lines div[data-address="003F3"]');
    await page.waitForFunction(() => document.getElementById("nibbles").textContent.startsWith("003F3"));
    assert.equal(await text(page, "#nibbles"), "003F3  808C");
    assert.equal(await text(page, "#nibbles-title"), "Nibbles of 003F3: instruction, 4 nibbles");
    // The line that goes on an instruction's nibbles ("      0") is the
    // instruction's: the readout names its address, as the nibble pane does.
    const more = rows.indexOf("003E3 8EE00    GOSUBL  =SUBR") + 1;
    assert.equal(rows[more], "      0");
    await page.click(`#listing-lines div[data-line="${more}"]`);
    await page.waitForFunction(() => document.getElementById("nibbles").textContent.startsWith("003E3"));
    assert.equal(await text(page, "#nibbles-title"), "Nibbles of 003E3: instruction, 6 nibbles");
    assert.equal(await text(page, "#selected-where"), `003E3, line ${more + 1}`);
    assert.equal(await text(page, "#selected-line"), "      0");

    // The map tells code apart: its rows are kinds of their own, in colours no object takes.
    await page.waitForFunction(() => window.tindrelExplorer.mapReady());
    const legend = await page.$$eval("#legend li", (items) => items.map((li) =>
      [li.textContent, getComputedStyle(li.querySelector("i")).backgroundColor, li.classList.contains("code")]));
    const code = legend.filter(([, , isCode]) => isCode).map(([entry]) => entry).sort();
    assert.deepEqual(code, ["code-object 2", "instruction 17", "primitive-code 1", "reached-code 1"]);
    const objectColours = new Set(legend.filter(([, , isCode]) => !isCode).map(([, colour]) => colour));
    for (const [entry, colour, isCode] of legend) {
      if (isCode) assert.ok(!objectColours.has(colour), `${entry} has a colour of its own`);
    }

    // disassemble: the library's sweep, the same instructions as the code object's block.
    const swept = await page.evaluate(() => window.tindrelExplorer.disassemble(0x3b9, 0x3de));
    assert.deepEqual(swept.slice(0, 4), [
      { address: 0x3b9, size: 7, text: "GOSBVL  =SAVPTR", target: 0x679b, flow: "call" },
      { address: 0x3c0, size: 7, text: "D0=(5)  =DEMO", target: null, flow: "falls" },
      { address: 0x3c7, size: 3, text: "A=DAT0  A", target: null, flow: "falls" },
      { address: 0x3ca, size: 5, text: "?A=0    A\nGOYES   003D7", target: 0x3d7, flow: "cond-branch" },
    ]);
    const asm = cli("asm", "3AF", "").toString("latin1").split("\r\n")
      .filter((line) => /^003[B-D][0-9A-F] /.test(line)).map((line) => line.slice(15));
    assert.deepEqual(swept.map((i) => i.text.split("\n")[0]), asm);
    assert.deepEqual(swept.map((i) => i.flow), ["call", "falls", "falls", "cond-branch", "call", "falls", "jump"]);
    await assert.rejects(page.evaluate(() => window.tindrelExplorer.disassemble(0x100000, 0x100010)),
      /past the end of the image/);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test("length 0 is an empty range, and Save is off", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await setRange(page, 3, "28", "0");
    await page.click("#list");
    await waitForListing(page, "28", "0");
    assert.match(await text(page, "#status"), /^empty range/);
    assert.match(await text(page, "#listing-lines"), /empty range/);
    assert.equal(await page.$eval("#save", (button) => button.disabled), true);
    assert.deepEqual(page.problems, [], "no favicon or other request fails");
    await page.close();
  });

  test("search ignores case, matches inside names and moves with the arrow keys", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await page.type("#search", "sted");
    assert.deepEqual(await page.$$eval("#search-results li", (items) => items.map((li) => li.textContent)),
      ["NESTED 00028"]);
    assert.equal(await text(page, "#search-count"), "1 of 1");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tindrelExplorer.place().address === 0x28);
    assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
    // A name the image does not hold is marked, and says so when chosen.
    await page.$eval("#search", (input) => { input.value = ""; });
    await page.type("#search", "savptr");
    assert.equal(await text(page, "#search-results"), "SAVPTR 0679B outside the image");
    await page.click("#search-results li");
    assert.equal(await text(page, "#search-count"), "SAVPTR is at 0679B, outside the image");
    assert.equal((await place(page)).address, 0x28);
    await page.close();
  });

  test("where used marks the definition and the uses, each once, in the whole image; Go to says why not", async () => {
    const page = await openPage(`${origin}/index.html#example&g=3&a=0&n=FFFFFFFF`);
    await waitForListing(page, "0", "FFFFFFFF");
    // DEMO at 0 is named by several pointers of the example's tail.
    await page.click('#listing-lines div[data-address="00000"]');
    await page.click("#where-used");
    await page.waitForFunction(() => /uses?,/.test(document.getElementById("where-used-title").textContent));
    const rows = await page.$$eval("#where-used-results li", (items) => items.map((li) => li.textContent));
    assert.equal(rows[0], "00000 definition ::");
    assert.ok(rows.length > 2, rows.join("\n"));
    for (const row of rows.slice(1)) assert.match(row, /^[0-9A-F]{5} use DEMO$/);
    assert.equal(await text(page, "#where-used-title"), `00000: ${rows.length - 1} uses, 1 definition`);
    // Gone to from one object, DEMO is listed with the entries around it,
    // and its uses are still looked for in the whole image.
    await page.evaluate(() => window.tindrelExplorer.list(0x3f7));
    await waitForListing(page, "3F7", "");
    await page.waitForFunction(() => window.tindrelExplorer.mapReady());
    const goTo = async (typed) => {
      await page.click("#jump");
      await page.type("#jump-field", typed);
      await page.keyboard.press("Enter");
    };
    await goTo("DEMO");
    await page.waitForFunction(() => window.tindrelExplorer.place().address === 0 &&
      window.tindrelExplorer.listed()?.length !== null);
    await page.click("#where-used");
    await page.waitForFunction(() => /uses?,/.test(document.getElementById("where-used-title").textContent));
    assert.deepEqual(await page.$$eval("#where-used-results li", (items) => items.map((li) => li.textContent)), rows);
    // What lies outside the image is not gone to, and Go to says why.
    const listed = await page.evaluate(() => window.tindrelExplorer.listed());
    for (const [typed, reason] of [["", "type an address or a name"],
      ["410", "410 is past the end of the image (410 nibbles)"],
      ["savptr", "SAVPTR is at 0679B, outside the image"]]) {
      await goTo(typed);
      assert.equal(await text(page, "#jump-error"), reason, typed);
      assert.equal(await page.$eval("#jump-dialog", (dialog) => dialog.open), true);
      assert.deepEqual(await page.evaluate(() => window.tindrelExplorer.listed()), listed);
      await page.keyboard.press("Escape");
    }
    await goTo("#3AF");
    await page.waitForFunction(() => window.tindrelExplorer.place().address === 0x3af);
    await page.close();
  });

  test("Save listing writes the command line's bytes", async () => {
    const downloads = mkdtempSync(join(scratch, "downloads-"));
    const page = await openPage();
    const session = await browser.target().createCDPSession();
    await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await page.click("#example");
    await waitForListing(page, "0");
    await setRange(page, 5, "0", "FFFFFFFF");
    await page.click("#list");
    await waitForListing(page, "0", "FFFFFFFF");
    // Saves the listing shown and reads the file it is saved as.
    const save = async (name) => {
      await page.click("#save");
      const saved = join(downloads, name);
      for (let i = 0; i < 100 && !existsSync(saved); ++i) await new Promise((done) => setTimeout(done, 50));
      return readFileSync(saved);
    };
    assert.deepEqual(await save("listing-0-FFFFFFFF.txt"),
      commandLine("examples/demo.o", "5", "examples/demo.bin", "0", "FFFFFFFF"));
    // A code view's listing is named for it, and holds its bytes.
    await page.select("#code", "asm");
    await page.waitForFunction(() => window.tindrelExplorer.listed()?.code === "asm");
    assert.deepEqual(await save("listing-0-FFFFFFFF-asm.txt"),
      commandLine("-c", "asm", "examples/demo.o", "5", "examples/demo.bin", "0", "FFFFFFFF"));
    await page.close();
  });
});

describe("files of the user's", () => {
  test("dropped files are opened; replacing either file, in any order, lists the new pair", async () => {
    // DOLIST, a pointer to 14, SEMI; at 14 a binary integer: one nibble a byte.
    const nibbles = [0, 4, 4, 0xa, 0, 4, 1, 0, 0, 0, 0, 3, 3, 0xa, 0, 0, 0, 0, 0, 0,
      0, 1, 1, 0xa, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    const pointer = join(scratch, "pointer.bin");
    writeFileSync(pointer, Buffer.from(nibbles));
    const { linker: romLinker } = rom();
    const page = await openPage();
    const drop = async (zone, path) => {
      await page.$eval(`#${zone}`, (element, fileName, content) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(content)], fileName));
        element.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, basename(path), Array.from(readFileSync(path)));
    };
    await drop("linker-drop", join(examples, "demo.o"));
    await drop("object-drop", join(examples, "demo.bin"));
    await waitForListing(page, "0");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", "examples/demo.bin", "0"));
    let pair = { linker: join(examples, "demo.o"), object: join(examples, "demo.bin") };
    for (const [kind, path] of [["object", pointer], ["object", join(examples, "demo.bin")],
      ["linker", romLinker], ["object", pointer], ["linker", join(examples, "demo.o")]]) {
      pair = { ...pair, [kind]: path };
      // The status line says "lines" again once the new pair is listed.
      await page.$eval("#status", (status) => { status.textContent = ""; });
      await (await page.$(`#${kind}-file`)).uploadFile(path);
      await page.waitForFunction((linker, object) => window.tindrelExplorer.listed() !== null &&
        document.getElementById("status").textContent.includes("lines") &&
        document.getElementById("linker-file").files[0]?.name === linker &&
        document.getElementById("object-file").files[0]?.name === object, { timeout: 60000 },
      basename(pair.linker), basename(pair.object));
      assert.deepEqual(await listingBytes(page), commandLine(pair.linker, "3", pair.object, "0"),
        `${basename(pair.linker)} with ${basename(pair.object)}`);
      assert.equal(await errorShown(page), "");
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test("no stale listing: after the example, one file chosen says what is missing", async () => {
    const { linker, object } = rom();
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await (await page.$("#object-file")).uploadFile(object);
    await waitForError(page, /^choose a linker file for rom\.bin$/);
    assert.equal((await listingBytes(page)).length, 0);
    assert.equal(await page.$("#listing-lines div[data-line]"), null);
    assert.equal(await page.$eval("#linker-file", (input) => input.files.length), 0, "the example's linker file goes");
    assert.equal(await text(page, "#linker-name"), "");
    await page.click("#list");
    assert.equal(await errorShown(page), "choose a linker file for rom.bin");
    assert.equal((await listingBytes(page)).length, 0, "List does not list the example again");
    await (await page.$("#linker-file")).uploadFile(linker);
    await waitForListing(page, "0");
    assert.deepEqual(await listingBytes(page), commandLine(linker, "5", object, "0"), "in the example's generation");
    await page.click("#example");
    await waitForListing(page, "0");
    await (await page.$("#linker-file")).uploadFile(linker);
    await waitForError(page, /^choose an object file for rom\.o$/);
    await page.close();
  });

  test("a pointer into the image is a link to its target, and Back returns", async () => {
    const nibbles = [0, 4, 4, 0xa, 0, 4, 1, 0, 0, 0, 0, 3, 3, 0xa, 0, 0, 0, 0, 0, 0,
      0, 1, 1, 0xa, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    const object = join(scratch, "pointer-link.bin");
    writeFileSync(object, Buffer.from(nibbles));
    const page = await openPage();
    await openFiles(page, join(examples, "demo.o"), object);
    await waitForListing(page, "0");
    await page.waitForFunction(() => window.tindrelExplorer.mapReady());
    // Not on a line of its own: listed with the entries around it, selected.
    await page.click('#listing-lines a[data-target="14"]');
    await page.waitForFunction(() => window.tindrelExplorer.listed()?.length != null &&
      window.tindrelExplorer.place().address === 0x14);
    const around = await page.evaluate(() => window.tindrelExplorer.listed());
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", object,
      around.start.toString(16), around.length.toString(16)));
    assert.equal(await page.evaluate(() => document.activeElement.id), "listing", "focus stays on the listing");
    await page.goBack();
    await waitForListing(page, "0", "");
    await page.goForward();
    await waitForListing(page, around.start.toString(16), around.length.toString(16));
    await page.close();
  });

  test("a refused file says why, as the command line does", async () => {
    const short = join(scratch, "short.bin");
    writeFileSync(short, Buffer.from([1, 2, 3, 4]));
    const folder = join(scratch, "folder.bin");
    mkdirSync(folder, { recursive: true });
    const page = await openPage();
    await openFiles(page, join(examples, "demo.o"), short);
    await page.waitForFunction(() => !document.getElementById("error").hidden &&
      /short/.test(document.getElementById("error").textContent));
    assert.equal(await errorShown(page), "object file short.bin is 4 bytes long; an object file needs at least 5");
    await (await page.$("#linker-file")).uploadFile(folder);
    await waitForError(page, /linker file folder\.bin/);
    assert.equal(await errorShown(page), "linker file folder.bin is a folder");
    // The rest of the page still works.
    await page.click("#example");
    await waitForListing(page, "0");
    assert.equal(await errorShown(page), "");
    await page.close();

    // A linker file the command line refuses says why as soon as it is
    // chosen, and still once an object file is.
    const bad = join(scratch, "bad.o");
    writeFileSync(bad, Buffer.from("not a linker file"));
    let reason = null;
    try {
      execFileSync(tool, [bad, "3", join(examples, "demo.bin"), "0"], { stdio: ["ignore", "pipe", "pipe"] });
    } catch (failure) {
      reason = failure.stderr.toString().trim().replace(/^tindrel: /, "").replaceAll(scratch + "/", "");
    }
    assert.ok(reason);
    const alone = await openPage();
    await (await alone.$("#linker-file")).uploadFile(bad);
    await waitForError(alone, /^linker file bad\.o/);
    assert.equal(await errorShown(alone), reason);
    await (await alone.$("#object-file")).uploadFile(join(examples, "demo.bin"));
    // Read, and nothing listed in its place.
    await alone.evaluate(() => new Promise((done) => setTimeout(done, 200)));
    assert.equal(await errorShown(alone), reason);
    assert.equal(await alone.evaluate(() => window.tindrelExplorer.listed()), null);
    await alone.screenshot({ path: join(shots, "explorer-refused-linker.png") });
    await alone.close();
  });

  test("the linker file chosen as the object file is listed as the command line lists it, with a hint", async () => {
    const page = await openPage();
    await openFiles(page, join(examples, "demo.o"), join(examples, "demo.o"));
    await waitForListing(page, "0");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", "examples/demo.o", "0"));
    await page.waitForFunction(() => !document.getElementById("hint").hidden);
    assert.equal(await text(page, "#hint"), "demo.o reads as a linker file: is it the object file you meant?");
    await page.screenshot({ path: join(shots, "explorer-linker-as-object.png") });
    // The right pair takes the hint away.
    await (await page.$("#object-file")).uploadFile(join(examples, "demo.bin"));
    await page.waitForFunction(() => document.getElementById("hint").hidden);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe("keeping the place in a whole ROM", () => {
  test("links scroll to what is shown, Back and Forward restore the line and the scroll", async () => {
    const page = await openPage();
    const expected = await openRom(page, 5);
    assert.equal(await listingDigest(page), sha256(expected));
    // Far down the listing, a line with a link to an address the listing shows.
    await page.$eval("#listing", (box) => { box.scrollTop = 400000 * 16; });
    await page.waitForFunction(() => document.querySelector('#listing-lines div[data-line="400010"]'));
    const from = await page.$$eval("#listing-lines div[data-line] a[data-target]", (links) => {
      // A name, not a bare address: named objects stand as entries of their own.
      const a = links.find((link) => !link.closest("div").textContent.includes(" =") &&
        !/^[0-9A-F]+$/.test(link.textContent));
      return { line: Number(a.closest("div").dataset.line), target: a.dataset.target };
    });
    await page.click(`#listing-lines div[data-line="${from.line}"]`);
    const before = await place(page);
    assert.equal(before.line, from.line);
    await page.click(`#listing-lines div[data-line="${from.line}"] a[data-target="${from.target}"]`);
    await page.waitForFunction((target) => window.tindrelExplorer.place().address === parseInt(target, 16),
      {}, from.target);
    const after = await place(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
    assert.deepEqual(await page.evaluate(() => window.tindrelExplorer.listed()),
      { start: 0, length: 0xffffffff, generation: 5, code: "hex" }, "the same listing, scrolled");
    assert.equal(await page.$eval("#listing-lines div.current", (div) => div.dataset.address), from.target.padStart(5, "0"));
    assert.match(page.url(), new RegExp(`&l=${after.line + 1}$`));
    await page.goBack();
    await page.waitForFunction((line) => window.tindrelExplorer.place().line === line, {}, before.line);
    assert.equal((await place(page)).top, before.top);
    await page.goForward();
    await page.waitForFunction((line) => window.tindrelExplorer.place().line === line, {}, after.line);

    // The nibble pane shows the selected object's nibbles, as its line begins.
    const row = await page.$eval("#listing-lines div.current", (div) => div.textContent.slice(0, 11));
    await page.waitForFunction((address) => document.getElementById("nibbles").textContent.startsWith(address),
      {}, row.slice(0, 5));
    const pane = await text(page, "#nibbles");
    assert.equal(pane.slice(0, 12), `${row.slice(0, 5)}  ${row.slice(6, 11)}`);
    assert.match(pane.split("\n")[0], /^[0-9A-F]{5}  [0-9A-F]{1,5}( [0-9A-F]{1,5})*$/);

    // Go to an address far down: its line is selected in the same listing.
    const rows = expected.toString("latin1").split("\r\n");
    let far = 700000;
    while (!/^[0-9A-F]{5,8} [0-9A-F]{5}  /.test(rows[far])) ++far;
    const farAddress = rows[far].split(" ")[0];
    await page.keyboard.press("g");
    await page.waitForSelector("#jump-dialog[open]");
    await page.keyboard.type(farAddress);
    await page.keyboard.press("Enter");
    await page.waitForFunction((a) => window.tindrelExplorer.place().address === parseInt(a, 16), {}, farAddress);
    assert.equal((await place(page)).line, far);
    // An address the listing shows no line for (inside an object) is listed
    // with the entries around it, the one that holds it selected; Back
    // returns to the whole listing, its line and its scroll.
    const there = await place(page);
    const inside = (parseInt(farAddress, 16) + 1).toString(16).toUpperCase();
    await page.keyboard.press("g");
    await page.waitForSelector("#jump-dialog[open]");
    await page.keyboard.type(inside);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => {
      const listed = window.tindrelExplorer.listed();
      return listed !== null && listed.length !== 0xffffffff;
    });
    const around = await page.evaluate(() => window.tindrelExplorer.listed());
    assert.ok(around.start < parseInt(farAddress, 16), "entries before it are listed");
    assert.equal((await place(page)).address, parseInt(farAddress, 16));
    assert.deepEqual(await listingBytes(page), commandLine(rom().linker, "5", rom().object,
      around.start.toString(16), around.length.toString(16)));
    await page.goBack();
    await waitForListing(page, "0", "FFFFFFFF", 5);
    assert.deepEqual(await place(page), there);
    await page.keyboard.down("Control");
    await page.keyboard.press("g");
    await page.keyboard.up("Control");
    await page.waitForSelector("#jump-dialog[open]");
    await page.keyboard.type("zz");
    await page.keyboard.press("Enter");
    assert.equal(await text(page, "#jump-error"), "zz is neither a hexadecimal address nor a symbol");
    await page.keyboard.press("Escape");
    await page.close();
  });

  test("a long line is cut, the page stays narrow, and the rest can be seen", async () => {
    const page = await openPage();
    const expected = await openRom(page, 3);
    assert.equal(await listingDigest(page), sha256(expected));
    const lines = expected.toString("latin1").split("\r\n");
    const longest = lines.reduce((best, line, i) => (line.length > lines[best].length ? i : best), 0);
    assert.ok(lines[longest].length > 100000, `the longest line has ${lines[longest].length} characters`);
    await page.$eval("#listing", (box, line) => { box.scrollTop = line * 16 - 100; }, longest);
    await page.waitForSelector(`#listing-lines div[data-line="${longest}"] button.more`);
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth,
      document.getElementById("listing").scrollWidth]);
    assert.ok(widths[0] <= widths[1], `the page is ${widths[0]} px wide`);
    assert.ok(widths[2] < 10000, `the listing scrolls ${widths[2]} px across`);
    await page.click(`#listing-lines div[data-line="${longest}"] button.more`);
    await page.waitForSelector("#line-dialog[open]");
    assert.equal((await text(page, "#line-full")).length, lines[longest].length);
    await page.click("#line-close");
    await page.close();
  });

  test("the map shows the part on screen, reads out, zooms and is used by keyboard", async () => {
    const page = await openPage();
    await openRom(page, 5);
    await page.waitForFunction(() => window.tindrelExplorer.mapReady(), { timeout: 60000 });
    const legend = await page.$$eval("#legend li", (items) => items.map((li) =>
      [li.textContent, getComputedStyle(li.querySelector("i")).backgroundColor]));
    for (const [entry] of legend) assert.match(entry, /^([A-Z0-9]+|[a-z-]+) [\d,]+$/);
    const shown = legend.map(([entry]) => entry.split(" ")[0]);
    assert.equal(new Set(shown).size, shown.length, "each kind once");
    // Every kind present is told from every other, and so from its
    // neighbours on the map, and stands out on the page.
    const backgrounds = [];
    for (const value of ["dark", "light"]) {
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value }]);
      backgrounds.push(oklab(await page.$eval("body", (body) => getComputedStyle(body).backgroundColor)));
    }
    legend.forEach(([entry, colour], i) => {
      for (const background of backgrounds) {
        assert.ok(difference(oklab(colour), background) > 0.25, `${entry} stands out on the page`);
      }
      for (const [other, second] of legend.slice(0, i)) {
        assert.ok(difference(oklab(colour), oklab(second)) > 0.07, `${entry} and ${other} look alike`);
      }
    });
    // A kind keeps its colour in another file and another generation.
    const other = await openPage(`${origin}/index.html#example&g=3&a=0&n=FFFFFFFF`);
    await other.waitForFunction(() => window.tindrelExplorer.mapReady(), { timeout: 60000 });
    const colours = new Map(legend.map(([entry, colour]) => [entry.split(" ")[0], colour]));
    const shared = (await other.$$eval("#legend li", (items) => items.map((li) =>
      [li.textContent.split(" ")[0], getComputedStyle(li.querySelector("i")).backgroundColor])))
      .filter(([kind]) => colours.has(kind));
    assert.ok(shared.length >= 10, shared.join());
    for (const [kind, colour] of shared) assert.equal(colour, colours.get(kind), kind);
    await other.close();
    const map = await (await page.$("#map")).boundingBox();
    await page.mouse.move(map.x + map.width * 0.5, map.y + map.height / 2);
    assert.match(await text(page, "#map-readout"), /^[0-9A-F]{5,8} [A-Z0-9]+, [\d,]+ nibbles/);
    // The axis names the ends of the range drawn: the whole image, then the zoomed part of it.
    const axis = () => Promise.all(["#map-from", "#map-to"].map((end) => text(page, end)));
    const [whole0, whole1] = await axis();
    assert.equal(whole0, "00000");
    assert.equal(whole1, "3FFFFF", "the last nibble of 4 Mi");
    await page.mouse.wheel({ deltaY: -100 });
    await page.waitForFunction(() => document.getElementById("map-zoom").value === "1");
    const [zoomed0, zoomed1] = (await axis()).map((end) => parseInt(end, 16));
    assert.ok(zoomed0 <= zoomed1 && zoomed1 - zoomed0 < parseInt(whole1, 16) && zoomed1 <= parseInt(whole1, 16),
      `zoomed axis ${zoomed0}-${zoomed1}`);
    // A click selects the entry the readout names.
    await page.mouse.move(map.x + map.width * 0.6, map.y + map.height / 2);
    const under = parseInt((await text(page, "#map-readout")).split(" ")[0], 16);
    await page.mouse.click(map.x + map.width * 0.6, map.y + map.height / 2);
    await page.waitForFunction((a) => window.tindrelExplorer.place().address === a, {}, under);
    assert.equal(await page.evaluate(() => document.activeElement.id), "listing");
    // By keyboard: focus, move, list the object under the cursor.
    await page.focus("#map");
    const label = await page.$eval("#map", (canvas) => canvas.getAttribute("aria-label"));
    assert.match(label, /Map of the image/);
    await page.keyboard.press("End");
    const valueText = await page.$eval("#map", (canvas) => canvas.getAttribute("aria-valuetext"));
    assert.match(valueText, /^[0-9A-F]{5,8} /);
    await page.keyboard.press("Enter");
    const address = parseInt(valueText.split(" ")[0], 16);
    await page.waitForFunction((a) => window.tindrelExplorer.place().address === a, {}, address);
    await page.screenshot({ path: join(shots, "explorer-rom-map.png") });
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test("search sorts names naturally and says how many it found", async () => {
    const page = await openPage();
    await openRom(page, 5);
    await page.type("#search", "dup_1");
    await page.waitForFunction(() => document.getElementById("search-count").textContent !== "");
    assert.match(await text(page, "#search-count"), /^100 of [\d,]+: type more to narrow$/);
    const found = await page.$$eval("#search-results li", (items) => items.map((li) => li.textContent.split(" ")[0]));
    assert.equal(found.length, 100);
    const numbers = found.map((name) => Number(/^DUP_(\d+)$/.exec(name)[1]));
    assert.deepEqual(numbers, [...numbers].sort((a, b) => a - b), "DUP_14 before DUP_112");
    await page.close();
  });
});

describe("any screen, any user", () => {
  const axeSource = readFileSync(join(root, "web/node_modules/axe-core/axe.min.js"), "utf8");
  for (const [width, height, dark] of [[1280, 800, false], [390, 844, false], [1280, 800, true]]) {
    test(`${width} x ${height}${dark ? ", dark" : ""}: the listing takes the width, axe finds nothing serious`, async () => {
      const page = await openPage(`${origin}/index.html`, { width, height, dark });
      assert.ok(await page.$eval("#listing", (box) => box.scrollWidth <= box.clientWidth),
        "the prompt wraps in the listing's width");
      await page.click("#example");
      await waitForListing(page, "0");
      await page.waitForFunction(() => window.tindrelExplorer.mapReady());
      await page.type("#search", "e");
      const sizes = await page.evaluate(() => {
        const box = (id) => {
          const { width: w, top, bottom } = document.getElementById(id).getBoundingClientRect();
          return { width: w, top, bottom };
        };
        return { listing: box("listing"), aside: box("selection"), page: document.documentElement.scrollWidth,
          legendOpen: document.getElementById("legend-box").open,
          background: getComputedStyle(document.body).backgroundColor };
      });
      assert.ok(sizes.page <= width, `the page is ${sizes.page} px wide`);
      if (width < 700) {
        assert.ok(sizes.listing.width >= width - 40, `the listing is ${sizes.listing.width} px wide`);
        assert.ok(sizes.aside.top >= sizes.listing.bottom, "the side panel is below the listing");
        assert.equal(sizes.legendOpen, false, "the legend is folded");
      }
      assert.equal(sizes.background === "rgb(251, 251, 248)", !dark, sizes.background);
      await page.evaluate(axeSource);
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ["violations"] });
        return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
          .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`);
      });
      assert.deepEqual(violations, []);
      assert.deepEqual(await page.evaluate(() => [document.getElementById("status").getAttribute("aria-live"),
        document.getElementById("listing").getAttribute("role"),
        getComputedStyle(document.querySelector("#listing-lines a")).textDecorationLine]),
      ["polite", "region", "underline"]);
      await page.close();
    });
  }

  test("the text size control sets the listing's lines", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await page.select("#font-size", "20");
    const line = await page.$eval('#listing-lines div[data-line="1"]', (div) => div.getBoundingClientRect().height);
    assert.equal(line, 25);
    await page.close();
  });
});

describe("hostile images", () => {
  const folder = mkdtempSync(join(scratch, "hostile-"));
  execFileSync(makeHostile, [folder]);
  const names = readdirSync(folder).filter((name) => name.endsWith(".o")).map((name) => name.slice(0, -2)).sort();

  test("every input ends as the command line ends: the same listing, or the same reason", async () => {
    const page = await openPage();
    // The inputs made for machine code, in every code view as well.
    const runs = names.flatMap((name) => (name.startsWith("code_") ? ["hex", "asm", "flow"] : ["hex"])
      .map((view) => [name, view]));
    for (const [name, view] of runs) {
      const linker = join(folder, `${name}.o`);
      const object = join(folder, `${name}.bin`);
      let expected;
      let reason = null;
      try {
        expected = execFileSync(tool, [`--code=${view}`, linker, "5", object, "0", "FFFFFFFF"], { maxBuffer: 1 << 30, stdio: ["ignore", "pipe", "pipe"] });
      } catch (failure) {
        assert.equal(failure.status, 2, `${name} ${view}`);
        // The command line names the path; the page, the file's name.
        reason = failure.stderr.toString().trim().replace(/^tindrel: /, "").replaceAll(folder + "/", "");
      }
      await page.goto("about:blank");
      await page.goto(`${origin}/index.html`);
      await setRange(page, 5, "0", "FFFFFFFF");
      await page.select("#code", view);
      await openFiles(page, linker, object);
      // "choose an object file for ..." may show while the second file is read.
      await page.waitForFunction(() => {
        const box = document.getElementById("error");
        return (!box.hidden && !/^choose /.test(box.textContent)) ||
          window.tindrelExplorer.listed()?.length === 0xffffffff;
      }, { timeout: 120000 });
      if (reason === null) {
        assert.equal(await errorShown(page), "", `${name} ${view}`);
        assert.equal(await listingDigest(page), sha256(expected), `${name} ${view}`);
      } else {
        assert.equal(await errorShown(page), reason, `${name} ${view}`);
      }
    }
    await page.close();
  });

  test("a long listing can be cancelled, moving nothing, and the page stays usable", async () => {
    const page = await openPage(undefined, { width: 1280 });
    const listingTop = () => page.$eval("#listing", (box) => box.getBoundingClientRect().top);
    const top = await listingTop();
    await setRange(page, 5, "0", "FFFFFFFF");
    await openFiles(page, join(folder, "dolist_only.o"), join(folder, "dolist_only.bin"));
    // Under way: its progress is shown.
    await page.waitForFunction(() => {
      const bar = document.getElementById("progress");
      return !bar.hidden && bar.value > 0;
    }, { polling: 5 });
    assert.equal(await page.$eval("#cancel", (button) => button.hidden), false);
    assert.equal(await listingTop(), top, "progress and Cancel move nothing");
    await page.click("#cancel");
    assert.equal(await text(page, "#status"), "cancelled");
    // Cancelled over a listing shown, the fields go back to what it lists.
    await setRange(page, 5, "0", "5");
    await page.click("#list");
    await waitForListing(page, "0", "5");
    await setRange(page, 5, "0", "FFFFFFFF");
    await page.click("#list");
    await page.waitForFunction(() => !document.getElementById("progress").hidden, { polling: 5 });
    await page.click("#cancel");
    assert.deepEqual(await page.evaluate(() => ["generation", "code", "start", "length", "status"].map((id) =>
      document.getElementById(id).value ?? document.getElementById(id).textContent)),
    ["5", "hex", "0", "5", "cancelled; still shown: the listing from 00000"]);
    await page.click("#example");
    await waitForListing(page, "0");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "5", "examples/demo.bin", "0"));
    await page.close();
  });
});
