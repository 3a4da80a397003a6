// The explorer in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. The listing the page holds must be the command line's
// standard output, byte for byte, produced in the same run.
//
//   TINDREL_SITE=build/web/site TINDREL_TOOL=build/release/tindrel \
//   TINDREL_MAKE_ROM=build/release/make_rom TINDREL_SHOTS=build/web node --test web/tests/
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import puppeteer from "puppeteer-core";

const root = resolve(import.meta.dirname, "../..");
const site = resolve(process.env.TINDREL_SITE ?? join(root, "build/web/site"));
const tool = resolve(process.env.TINDREL_TOOL ?? join(root, "build/release/tindrel"));
const makeRom = resolve(process.env.TINDREL_MAKE_ROM ?? join(root, "build/release/make_rom"));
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

async function openPage(url = `${origin}/index.html`) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 800 });
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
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
  await page.waitForFunction(
    (wanted, range, gen) => {
      const listed = window.tindrelExplorer.listed();
      return listed !== null && listed.start === parseInt(wanted, 16) &&
        (range === undefined || listed.length === (range === "" ? null : parseInt(range, 16))) &&
        (gen === undefined || listed.generation === gen) &&
        document.querySelector("#listing-lines div") !== null;
    },
    { timeout: 60000 }, start, length, generation);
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

describe("the example", () => {
  test("opened from a file:// URL lists what the command line lists", async () => {
    const page = await openPage(pathToFileURL(join(site, "index.html")).href);
    await page.click("#example");
    await waitForListing(page, "0");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", "examples/demo.bin", "0"));
    assert.equal(await page.$eval("#progress", (bar) => bar.hidden), true, "the progress bar goes once listed");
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

  test("a label is a link, and Back returns", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await page.click('#listing-lines a[data-target="28"]');
    await waitForListing(page, "28");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", "examples/demo.bin", "28"));
    assert.match(page.url(), /#example&g=3&a=28$/);
    await page.goBack();
    await waitForListing(page, "0");
    await page.goForward();
    await waitForListing(page, "28");
    await page.close();
  });

  test("a link in the hash opens the same view", async () => {
    const page = await openPage(`${origin}/index.html#example&g=5&a=A4&n=F0`);
    await waitForListing(page, "A4");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "5", "examples/demo.bin", "A4", "F0"));
    await page.close();
  });

  test("search finds a name and jumps to it", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await page.type("#search", "NES");
    const found = await page.$$eval("#search-results li", (items) => items.map((li) => li.textContent));
    assert.deepEqual(found, ["NESTED 00028"]);
    await page.click("#search-results a");
    await waitForListing(page, "28");
    await page.close();
  });

  test("where used lists the objects that point at or name the address", async () => {
    const page = await openPage(`${origin}/index.html#example&g=3&a=28`);
    await waitForListing(page, "28");
    await page.click("#where-used");
    await page.waitForFunction(() => document.getElementById("where-used-title").textContent !== "");
    const uses = await page.$$eval("#where-used-results li", (items) => items.map((li) => li.textContent));
    assert.deepEqual(uses, ["00028 DOLIST { # 1 { # 2 } :: # 5 ; }"]);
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
    await page.click("#save");
    const saved = join(downloads, "listing-0.txt");
    for (let i = 0; i < 100 && !existsSync(saved); ++i) await new Promise((done) => setTimeout(done, 50));
    assert.deepEqual(readFileSync(saved), commandLine("examples/demo.o", "5", "examples/demo.bin", "0", "FFFFFFFF"));
    await page.close();
  });

  test("files dropped on the page are opened", async () => {
    const page = await openPage();
    const drop = async (zone, name, path) => {
      const bytes = Array.from(readFileSync(path));
      await page.$eval(`#${zone}`, (element, fileName, content) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(content)], fileName));
        element.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, name, bytes);
    };
    await drop("linker-drop", "demo.o", join(examples, "demo.o"));
    await drop("object-drop", "demo.bin", join(examples, "demo.bin"));
    await waitForListing(page, "0");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", "examples/demo.bin", "0"));
    await page.close();
  });

  test("the map jumps to the object clicked", async () => {
    const page = await openPage();
    await page.click("#example");
    await waitForListing(page, "0");
    await page.waitForFunction(() => document.getElementById("legend").children.length > 0);
    const map = await page.$("#map");
    const box = await map.boundingBox();
    // Four fifths along: inside the example's directory or matrix, far from 0.
    await page.mouse.click(box.x + box.width * 0.8, box.y + box.height / 2);
    await page.waitForFunction(() => document.getElementById("start").value !== "0");
    const start = await page.$eval("#start", (input) => input.value);
    assert.ok(parseInt(start, 16) > 0x200, start);
    await waitForListing(page, start);
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", "examples/demo.bin", start));
    await page.close();
  });
});

describe("files of the user's", () => {
  test("a pointer into the image is a link to its target", async () => {
    // DOLIST, a pointer to 14, SEMI; at 14 a binary integer: one nibble a byte.
    const nibbles = [0, 4, 4, 0xa, 0, 4, 1, 0, 0, 0, 0, 3, 3, 0xa, 0, 0, 0, 0, 0, 0,
      0, 1, 1, 0xa, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    const object = join(scratch, "pointer.bin");
    writeFileSync(object, Buffer.from(nibbles));
    const page = await openPage();
    await openFiles(page, join(examples, "demo.o"), object);
    await waitForListing(page, "0");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", object, "0"));
    await page.click('#listing-lines a[data-target="14"]');
    await waitForListing(page, "14");
    assert.deepEqual(await listingBytes(page), commandLine("examples/demo.o", "3", object, "14"));
    await page.goBack();
    await waitForListing(page, "0");
    await page.close();
  });

  test("a refused file says why, as the command line does", async () => {
    const short = join(scratch, "short.bin");
    writeFileSync(short, Buffer.from([1, 2, 3, 4]));
    const folder = join(scratch, "folder.bin");
    mkdirSync(folder, { recursive: true });
    const page = await openPage();
    await openFiles(page, join(examples, "demo.o"), short);
    await page.waitForFunction(() => !document.getElementById("error").hidden);
    assert.equal(await page.$eval("#error", (e) => e.textContent),
      "object file short.bin is 4 bytes long; an object file needs at least 5");
    await (await page.$("#linker-file")).uploadFile(folder);
    await page.waitForFunction(() => /linker file folder\.bin/.test(document.getElementById("error").textContent));
    assert.equal(await page.$eval("#error", (e) => e.textContent), "linker file folder.bin is a folder");
    // The rest of the page still works.
    await page.click("#example");
    await waitForListing(page, "0");
    assert.equal(await page.$eval("#error", (e) => e.hidden), true);
    await page.close();
  });

  test("the ROM-like image lists whole, and its map is drawn", async () => {
    const rom = mkdtempSync(join(scratch, "rom-"));
    execFileSync(makeRom, [rom, "4"]);
    const page = await openPage();
    await page.select("#generation", "5");
    await openFiles(page, join(rom, "rom.o"), join(rom, "rom.bin"));
    await waitForListing(page, "0");
    const expected = commandLine(join(rom, "rom.o"), "5", join(rom, "rom.bin"), "0", "FFFFFFFF");
    await page.click("#whole");
    await waitForListing(page, "0", "FFFFFFFF");
    await page.waitForFunction(() => document.getElementById("legend").children.length > 3,
      { timeout: 60000 });
    assert.equal(await listingDigest(page), createHash("sha256").update(expected).digest("hex"));
    // Scrolled to the end, the last line is the listing's.
    await page.$eval("#listing", (box) => { box.scrollTop = box.scrollHeight; });
    await page.waitForFunction(() => {
      const lines = document.querySelectorAll("#listing-lines div");
      return lines.length > 0 && lines[lines.length - 1].textContent.length > 0;
    });
    const lastShown = await page.$$eval("#listing-lines div", (lines) => lines[lines.length - 1].textContent);
    const text = expected.toString("latin1").replace(/\n$/, "").split("\r\n");
    assert.equal(lastShown, text[text.length - 1]);
    await page.$eval("#listing", (box) => { box.scrollTop = 0; });
    await page.screenshot({ path: join(shots, "explorer-rom-map.png") });
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
