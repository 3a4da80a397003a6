// The explorer's page: files in, the listing out, links between objects.
// Decoding happens in a worker (worker-source.js); this file only asks and
// shows. Bytes of the listing are kept as they are, so that what is saved is
// exactly the command line's output.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const LINE = 16; // px, as --line in explorer.css
  const MAX_ADDRESS = 0xffffffff;

  // --- the worker -----------------------------------------------------------
  const worker = new Worker(
    URL.createObjectURL(new Blob([self.tindrelWorkerSource], { type: "text/javascript" })),
  );
  let nextId = 1;
  const pending = new Map();
  worker.onmessage = ({ data }) => {
    const request = pending.get(data.id);
    if (!request) return;
    if (data.progress !== undefined) {
      request.progress?.(data.progress);
      return;
    }
    pending.delete(data.id);
    if (data.error !== undefined) request.reject(new Error(data.error));
    else request.resolve(data.result);
  };
  function ask(op, payload = {}, progress = null, transfer = []) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject, progress });
      worker.postMessage({ id, op, ...payload }, transfer);
    });
  }

  // --- state ----------------------------------------------------------------
  const view = {
    loaded: null, // {size, names, addresses, byName: Map, sorted: [index...], fromExample}
    listing: null, // {bytes, lines, start, length, generation}
    current: null, // the address the view is about
    busy: 0, // listings asked for and not yet shown
    map: null,
    mapGeneration: null,
    pendingHash: null,
  };

  function showError(message) {
    const box = $("error");
    box.textContent = message;
    box.hidden = !message;
  }
  function status(text) {
    $("status").textContent = text;
  }
  function hex(value, width = 5) {
    return value.toString(16).toUpperCase().padStart(width, "0");
  }
  // A hexadecimal field as the command line reads it: leading digits, else 0.
  function readHex(text) {
    let t = text.trim();
    let negative = false;
    if (t[0] === "+" || t[0] === "-") {
      negative = t[0] === "-";
      t = t.slice(1);
    }
    if (/^0[xX][0-9a-fA-F]/.test(t)) t = t.slice(2);
    const digits = /^[0-9a-fA-F]*/.exec(t)[0];
    let value = 0;
    for (const d of digits) value = Math.min(value * 16 + parseInt(d, 16), MAX_ADDRESS);
    return negative ? (0x100000000 - value) % 0x100000000 : value;
  }
  function latin1(bytes, from, to) {
    let text = "";
    for (let i = from; i < to; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(to, i + 8192)));
    }
    return text;
  }

  // --- files ----------------------------------------------------------------
  async function readFile(kind, file, entry) {
    if (entry?.isDirectory) throw new Error(`${kind} ${file.name} is a folder`);
    try {
      return { name: file.name, bytes: await file.arrayBuffer() };
    } catch (error) {
      // A file the picker gave that cannot be found is a folder chosen by
      // its path: the picker offers only what exists.
      throw new Error(error.name === "NotFoundError" ? `${kind} ${file.name} is a folder` :
        `${kind} ${file.name} cannot be read: ${error.message}`);
    }
  }
  function fromBase64({ name, base64 }) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
    return { name, bytes: bytes.buffer };
  }

  const chosen = { linker: null, object: null };
  async function load(linker, object, fromExample) {
    showError("");
    status("loading…");
    const loaded = await ask("load", { linker, image: object }, null, [linker.bytes, object.bytes]);
    const byName = new Map();
    loaded.names.forEach((name, i) => byName.set(name, loaded.addresses[i]));
    const sorted = loaded.names.map((_, i) => i).sort((a, b) =>
      loaded.names[a] < loaded.names[b] ? -1 : loaded.names[a] > loaded.names[b] ? 1 : 0);
    view.loaded = { ...loaded, byName, sorted, fromExample };
    view.map = null;
    $("save").disabled = true;
    $("where-used").disabled = false;
    status(`${object.name}: ${hex(loaded.size, 1)} nibbles, ${loaded.names.length} symbols`);
  }
  async function loadChosen() {
    if (!chosen.linker || !chosen.object) return;
    try {
      const linker = await chosen.linker;
      const object = await chosen.object;
      await load(linker, object, false);
      await applyHash(view.pendingHash) || await list(readHex($("start").value), lengthField(), true);
    } catch (error) {
      fail(error);
    }
  }
  function choose(kind, file, entry) {
    const label = kind === "linker" ? "linker file" : "object file";
    chosen[kind] = readFile(label, file, entry);
    chosen[kind].catch(() => {});
    loadChosen();
  }
  $("linker-file").addEventListener("change", (e) => e.target.files[0] && choose("linker", e.target.files[0]));
  $("object-file").addEventListener("change", (e) => e.target.files[0] && choose("object", e.target.files[0]));
  for (const [zone, kind] of [["linker-drop", "linker"], ["object-drop", "object"]]) {
    const box = $(zone);
    box.addEventListener("dragover", (e) => { e.preventDefault(); box.classList.add("over"); });
    box.addEventListener("dragleave", () => box.classList.remove("over"));
    box.addEventListener("drop", (e) => {
      e.preventDefault();
      box.classList.remove("over");
      const item = e.dataTransfer.items?.[0];
      const file = e.dataTransfer.files[0];
      if (file) choose(kind, file, item?.webkitGetAsEntry?.());
    });
  }
  async function openExample() {
    try {
      await load(fromBase64(self.tindrelExample.linker), fromBase64(self.tindrelExample.image), true);
      await applyHash(view.pendingHash) || await list(0, null, true);
    } catch (error) {
      fail(error);
    }
  }
  $("example").addEventListener("click", openExample);

  function fail(error) {
    showError(error.message);
    status("");
    $("progress").hidden = true;
  }

  // --- listing --------------------------------------------------------------
  function generation() {
    return Number($("generation").value);
  }
  function lengthField() {
    const text = $("length").value.trim();
    return text === "" ? null : readHex(text);
  }
  function hashFor(gen, start, length) {
    const parts = [];
    if (view.loaded?.fromExample) parts.push("example");
    parts.push(`g=${gen}`, `a=${hex(start, 1)}`);
    if (length !== null) parts.push(`n=${hex(length, 1)}`);
    return "#" + parts.join("&");
  }
  function parseHash(hash) {
    const fields = new Map(hash.replace(/^#/, "").split("&").filter(Boolean).map((p) => {
      const [key, value = ""] = p.split("=");
      return [key, value];
    }));
    if (!fields.has("a")) return null;
    return {
      example: fields.has("example"),
      generation: Math.min(5, Math.max(1, Number(fields.get("g")) || 3)),
      start: readHex(fields.get("a")),
      length: fields.has("n") ? readHex(fields.get("n")) : null,
    };
  }
  async function applyHash(hash) {
    const wanted = hash ? parseHash(hash) : null;
    view.pendingHash = null;
    if (!wanted || !view.loaded) return false;
    await list(wanted.start, wanted.length, false, wanted.generation);
    return true;
  }

  // Lists from `start` (one object, or `length` nibbles), and notes it in the
  // history unless it is the history that asks.
  async function list(start, length, record, gen = generation()) {
    if (!view.loaded) {
      showError("open a linker file and an object file first, or the example");
      return;
    }
    showError("");
    $("generation").value = String(gen);
    $("start").value = hex(start, 1);
    $("length").value = length === null ? "" : hex(length, 1);
    const bar = $("progress");
    bar.value = 0;
    bar.hidden = false;
    status("listing…");
    const began = performance.now();
    ++view.busy;
    try {
      const result = await ask("list", { generation: gen, start, length }, (f) => { bar.value = f; });
      view.listing = { ...result, start, length, generation: gen };
      view.current = start;
      if (record) history.pushState(null, "", hashFor(gen, start, length));
      else history.replaceState(null, "", hashFor(gen, start, length));
      $("save").disabled = false;
      layOut();
      status(`${hex(start, 1)}: ${result.lines.length - 1} lines in ${Math.round(performance.now() - began)} ms`);
      clearWhereUsed();
      drawMap();
    } catch (error) {
      view.listing = null;
      layOut();
      $("save").disabled = true;
      fail(error);
    } finally {
      --view.busy;
      bar.hidden = view.busy === 0;
    }
  }

  $("list").addEventListener("click", () => list(readHex($("start").value), lengthField(), true));
  $("whole").addEventListener("click", () => list(0, MAX_ADDRESS, true));
  for (const id of ["start", "length"]) {
    $(id).addEventListener("keydown", (e) => e.key === "Enter" && $("list").click());
  }
  window.addEventListener("popstate", () => {
    const wanted = parseHash(location.hash);
    if (wanted && view.loaded) list(wanted.start, wanted.length, false, wanted.generation);
  });

  // Virtual scrolling: only the lines in sight are in the page.
  const box = $("listing");
  const space = $("listing-space");
  const lines = $("listing-lines");
  box.addEventListener("scroll", () => requestAnimationFrame(paint));
  window.addEventListener("resize", () => requestAnimationFrame(paint));
  function layOut() {
    const count = view.listing ? view.listing.lines.length - 1 : 0;
    space.style.height = `${count * LINE}px`;
    box.scrollTop = 0;
    paint();
  }
  function lineText(index) {
    const { bytes, lines: starts } = view.listing;
    let end = starts[index + 1] - 1;
    if (end > starts[index] && bytes[end - 1] === 13) --end;
    return latin1(bytes, starts[index], end);
  }
  function paint() {
    lines.textContent = "";
    if (!view.listing) return;
    const count = view.listing.lines.length - 1;
    const first = Math.max(0, Math.floor(box.scrollTop / LINE) - 5);
    const last = Math.min(count, Math.ceil((box.scrollTop + box.clientHeight) / LINE) + 5);
    lines.style.top = `${first * LINE}px`;
    const fragment = document.createDocumentFragment();
    for (let i = first; i < last; ++i) fragment.appendChild(renderLine(lineText(i)));
    lines.appendChild(fragment);
  }

  const OBJECT_LINE = /^([0-9A-F]{5,8}) [0-9A-F]{5}  /;
  const LABEL_LINE = /^([0-9A-F]{5,8}) =/;
  function link(text, target) {
    const a = document.createElement("a");
    a.textContent = text;
    a.dataset.target = hex(target, 1);
    a.href = hashFor(generation(), target, null);
    return a;
  }
  // Where a word of an object's text leads: a PTR's target or a symbol's
  // address, when it lies in the image.
  function targetOf(word, previous) {
    const size = view.loaded.size;
    if (previous === "PTR" && /^[0-9A-F]{1,8}$/.test(word)) {
      const value = parseInt(word, 16);
      return value < size ? value : null;
    }
    const address = view.loaded.byName.get(word);
    return address !== undefined && address < size ? address : null;
  }
  function renderLine(text) {
    const div = document.createElement("div");
    const label = LABEL_LINE.exec(text);
    if (label) {
      const address = parseInt(label[1], 16);
      div.append(text.slice(0, label[0].length), link(text.slice(label[0].length), address));
      return div;
    }
    const object = OBJECT_LINE.exec(text);
    let rest = text;
    if (object) {
      div.dataset.address = object[1];
      if (parseInt(object[1], 16) === view.current) div.classList.add("current");
      div.append(text.slice(0, object[0].length));
      rest = text.slice(object[0].length);
    } else if (/^ {13}/.test(text)) {
      div.append(text.slice(0, 13));
      rest = text.slice(13);
    } else {
      div.textContent = text;
      return div;
    }
    const words = rest.split(" ");
    words.forEach((word, i) => {
      if (i > 0) div.append(" ");
      const target = word ? targetOf(word, words[i - 1]) : null;
      div.append(target === null ? word : link(word, target));
    });
    return div;
  }
  lines.addEventListener("click", (e) => {
    const a = e.target.closest("a[data-target]");
    if (!a) return;
    e.preventDefault();
    list(parseInt(a.dataset.target, 16), null, true);
  });

  // --- save -----------------------------------------------------------------
  $("save").addEventListener("click", () => {
    if (!view.listing) return;
    const url = URL.createObjectURL(new Blob([view.listing.bytes], { type: "application/octet-stream" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = `listing-${hex(view.listing.start, 1)}.txt`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  });

  // --- search ---------------------------------------------------------------
  $("search").addEventListener("input", () => {
    const results = $("search-results");
    results.textContent = "";
    const prefix = $("search").value;
    if (!view.loaded || !prefix) return;
    const { names, addresses, sorted, size } = view.loaded;
    let low = 0;
    let high = sorted.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (names[sorted[mid]] < prefix) low = mid + 1;
      else high = mid;
    }
    for (let i = low; i < sorted.length && i < low + 100 && names[sorted[i]].startsWith(prefix); ++i) {
      const index = sorted[i];
      const item = document.createElement("li");
      const address = addresses[index];
      item.append(address < size ? link(names[index], address) : names[index], ` ${hex(address)}`);
      results.appendChild(item);
    }
  });
  $("search-results").addEventListener("click", (e) => {
    const a = e.target.closest("a[data-target]");
    if (!a) return;
    e.preventDefault();
    list(parseInt(a.dataset.target, 16), null, true);
  });

  // --- where used -----------------------------------------------------------
  function clearWhereUsed() {
    $("where-used-title").textContent = "";
    $("where-used-results").textContent = "";
  }
  $("where-used").addEventListener("click", async () => {
    if (!view.loaded || view.current === null) return;
    const { start, length, generation: gen } = view.listing ?? { start: 0, length: MAX_ADDRESS, generation: generation() };
    const end = length === null ? MAX_ADDRESS : Math.min(MAX_ADDRESS, start + length);
    const target = view.current;
    try {
      // A single object lists its own range; where-used looks at the whole image then.
      const range = length === null ? { start: 0, end: MAX_ADDRESS } : { start, end };
      const { uses } = await ask("uses", { generation: gen, address: target, ...range });
      $("where-used-title").textContent = `${uses.length} uses of ${hex(target)}`;
      const list = $("where-used-results");
      list.textContent = "";
      for (const use of uses) {
        const item = document.createElement("li");
        item.append(link(hex(use.address), use.entry), ` ${use.kind} ${use.text}`);
        list.appendChild(item);
      }
    } catch (error) {
      fail(error);
    }
  });
  $("where-used-results").addEventListener("click", (e) => {
    const a = e.target.closest("a[data-target]");
    if (!a) return;
    e.preventDefault();
    list(parseInt(a.dataset.target, 16), null, true);
  });

  // --- map ------------------------------------------------------------------
  // Colours far apart for every kind there is (38 prologs and pointers).
  const PALETTE = Array.from({ length: 40 }, (_, i) =>
    `hsl(${(i * 137.508) % 360} ${i % 2 ? 55 : 70}% ${i % 3 === 0 ? 42 : i % 3 === 1 ? 55 : 68}%)`);
  async function drawMap() {
    const gen = view.listing?.generation ?? generation();
    if (!view.loaded) return;
    if (!view.map || view.mapGeneration !== gen) {
      view.mapGeneration = gen;
      try {
        view.map = await ask("map", { generation: gen });
      } catch (error) {
        view.map = null;
        fail(error);
        return;
      }
    }
    const canvas = $("map");
    const width = (canvas.width = Math.max(100, canvas.clientWidth));
    const height = canvas.height;
    const context = canvas.getContext("2d");
    context.fillStyle = "#eee";
    context.fillRect(0, 0, width, height);
    const { address, size, kind, kinds } = view.map;
    const scale = width / view.loaded.size;
    for (let i = 0; i < address.length; ++i) {
      context.fillStyle = PALETTE[kind[i] % PALETTE.length];
      context.fillRect(Math.floor(address[i] * scale), 0, Math.max(1, Math.ceil(size[i] * scale)), height);
    }
    if (view.listing) {
      context.fillStyle = "#000";
      context.fillRect(Math.floor(view.listing.start * scale), 0, 2, height);
    }
    const legend = $("legend");
    legend.textContent = "";
    kinds.forEach((name, i) => {
      const item = document.createElement("span");
      const swatch = document.createElement("i");
      swatch.style.background = PALETTE[i % PALETTE.length];
      item.append(swatch, name);
      legend.appendChild(item);
    });
  }
  $("map").addEventListener("click", (e) => {
    if (!view.map || !view.loaded) return;
    const canvas = $("map");
    const nibble = Math.floor((e.offsetX / canvas.clientWidth) * view.loaded.size);
    // The entry that covers the nibble clicked, or the last before it.
    const { address } = view.map;
    let low = 0;
    let high = address.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (address[mid] <= nibble) low = mid;
      else high = mid - 1;
    }
    if (address.length) list(address[low], null, true);
  });

  // --- hooks for tests and scripts -------------------------------------------
  window.tindrelExplorer = {
    listingBytes: () => (view.listing ? new Uint8Array(view.listing.bytes) : new Uint8Array(0)),
    // What the listing shown lists, once no other listing is on its way.
    listed: () => (view.listing && view.busy === 0 ?
      { start: view.listing.start, length: view.listing.length, generation: view.listing.generation } :
      null),
    openExample,
    list: (start, length = null, gen = generation()) => list(start, length, true, gen),
  };

  // A shared link: the example's opens by itself; for other files, the view
  // comes once they are opened.
  const wanted = parseHash(location.hash);
  if (wanted) {
    view.pendingHash = location.hash;
    $("generation").value = String(wanted.generation);
    if (wanted.example) openExample();
  }
})();
