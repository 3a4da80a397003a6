// The explorer's page: files in, the listing out, links between objects.
// Decoding happens in workers (worker-source.js); this file only asks and
// shows. Bytes of the listing are kept as they are, so that what is saved is
// exactly the command line's output.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const MAX_ADDRESS = 0xffffffff;
  const NONE = 0xffffffff;
  // Characters of a line drawn in the listing; the rest is behind a button,
  // so that one 874,262-character line neither widens nor slows the page.
  const CUT = 400;
  const NIBBLES_SHOWN = 4000;
  // Lines drawn beyond each edge of the listing's box: painted in the same
  // frame as the scroll, the lines need few; each one more is work in every
  // frame of a fast scroll.
  const OVERSCAN = 3;
  const SEARCH_SHOWN = 100;
  // Entries listed before and after an object followed to outside the listing.
  const AROUND = 40;
  let LINE = 16; // px, as --line in explorer.css

  // --- the workers ------------------------------------------------------------
  // One lists, the other walks the image (the map, where used), so that a
  // listing never waits for a walk. Each starts when first asked. Ending a
  // worker is the one way to stop decoding that is under way; a new one then
  // takes the same files.
  const workerUrl = URL.createObjectURL(new Blob([self.tindrelWorkerSource], { type: "text/javascript" }));
  function makeCore() {
    const core = { worker: null, pending: new Map(), files: null, loaded: null, nextId: 1 };
    core.spawn = () => {
      core.worker = new Worker(workerUrl);
      core.worker.onmessage = ({ data }) => {
        const request = core.pending.get(data.id);
        if (!request) return;
        if (data.progress !== undefined) {
          request.progress?.(data.progress);
          return;
        }
        core.pending.delete(data.id);
        if (data.error !== undefined) {
          const error = new Error(data.error);
          error.address = data.address;
          request.reject(error);
        } else {
          request.resolve(data.result);
        }
      };
    };
    core.post = (op, payload = {}, progress = null) => new Promise((resolve, reject) => {
      if (!core.worker) core.spawn();
      const id = core.nextId++;
      core.pending.set(id, { resolve, reject, progress });
      // The files are copied, never transferred: they stay the page's, to be
      // given again to a new worker.
      core.worker.postMessage({ id, op, ...payload });
    });
    // The linker file, loaded as soon as it is read, while the reader
    // chooses the object file; asked again only for another file.
    core.linker = null;
    core.symbols = null;
    core.loadLinker = (linker) => {
      if (core.linker !== linker.bytes) {
        core.linker = linker.bytes;
        core.refusal = null;
        const symbols = core.post("symbols", { linker });
        symbols.catch((error) => {
          if (core.symbols === symbols && !error.cancelled) core.refusal = error;
        });
        core.symbols = symbols;
      }
      return core.symbols;
    };
    // The reason the linker file `bytes` was refused, once it was.
    core.refused = (bytes) => (core.linker === bytes ? core.refusal : null);
    core.load = (files) => {
      core.files = files;
      const symbols = core.loadLinker(files.linker);
      const image = core.post("image", { image: files.image });
      // The linker file's reason comes first, as the command line's does.
      core.loaded = symbols.then(() => image);
      image.catch(() => {});
      core.loaded.catch(() => {});
      return core.loaded;
    };
    // Takes the files once it is first asked for something.
    core.keep = (files) => {
      core.files = files;
      core.loaded = null;
      core.linker = null;
    };
    core.ask = async (op, payload, progress) => {
      if (!core.loaded && core.files) core.load(core.files);
      await core.loaded;
      return core.post(op, payload, progress);
    };
    core.busy = () => core.pending.size > 0;
    core.cancel = () => {
      if (!core.worker) return;
      core.worker.terminate();
      for (const request of core.pending.values()) {
        const error = new Error("cancelled");
        error.cancelled = true;
        request.reject(error);
      }
      core.pending.clear();
      core.worker = null;
      core.linker = null;
      if (core.files) core.keep(core.files);
    };
    return core;
  }
  const lister = makeCore();
  const walker = makeCore();
  // The lister's WebAssembly compiles while the reader chooses files; then
  // it lists the example over and over, in each code view, a short round at
  // a time and only while nothing else is asked, so that the reader's first
  // listing runs in well compiled code and never waits long behind a round.
  lister.spawn();
  const WARM_ROUNDS = 24;
  const WARM_DELAY = 200; // ms
  function warm(core, round = 0) {
    if (round >= WARM_ROUNDS || !core.worker) return;
    if (core.busy()) {
      setTimeout(() => warm(core, round), 100);
      return;
    }
    const { linker, image } = self.tindrelExample;
    core.post("warm", { linker: fromBase64(linker).bytes, image: fromBase64(image).bytes,
      copies: Math.min(32, 2 ** round), code: CODE_VIEWS[round % CODE_VIEWS.length] })
      .then(() => setTimeout(() => warm(core, round + 1), 0), () => {});
  }

  // --- state ----------------------------------------------------------------
  const view = {
    loaded: null, // {size, names, addresses, byName: Map, fromExample}
    listing: null, // {bytes, lines, at, labels, start, length, generation, code, warning, empty, rows}
    sel: -1, // the line selected
    busy: 0, // listings asked for and not yet shown
    opening: 0, // counts openings of files, so that a later one wins
    early: null, // a listing asked for while the files load (listEarly)
    asked: 0, // counts listings asked for, so that the last one wins
    map: null,
    mapRange: { from: 0, to: 1 },
    mapCursor: 0,
    pendingPlace: null,
  };
  const cache = new Map(); // listings by place key, the last three
  const sources = { linker: null, object: null }; // {name, bytes, example}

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
  function latin1(bytes, from, to) {
    let text = "";
    for (let i = from; i < to; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(to, i + 8192)));
    }
    return text;
  }
  const count = (n) => n.toLocaleString("en");
  const plural = (n, word) => `${count(n)} ${word}${n === 1 ? "" : "s"}`;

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
  const PICKERS = { linker: "linker-file", object: "object-file" };
  function showChosen() {
    for (const kind of ["linker", "object"]) {
      const source = sources[kind];
      const name = $(`${kind}-name`);
      // The picker names the file; this says when it is the example's.
      name.textContent = source?.example ? "the example" : "";
      name.classList.toggle("example", Boolean(source?.example));
    }
  }

  // Shows nothing that is not what the pickers name.
  function dropListing() {
    ++view.asked;
    // Nothing shown yet: nothing to lay out again.
    if (!view.listing && !view.map) return;
    view.listing = null;
    view.sel = -1;
    view.map = null;
    cache.clear();
    $("save").disabled = true;
    $("where-used").disabled = true;
    clearWhereUsed();
    showHint();
    layOut();
    showSelection();
    drawMap();
  }

  async function openSources() {
    const opening = ++view.opening;
    const { linker, object } = sources;
    if (!linker || !object) {
      view.loaded = null;
      dropListing();
      status("");
      if (linker || object) {
        showError(linker ? `choose an object file for ${linker.name}` : `choose a linker file for ${object.name}`);
      }
      // A linker file the command line would refuse says so at once.
      if (linker) {
        lister.loadLinker({ name: linker.name, bytes: linker.bytes }).catch((error) => {
          if (opening === view.opening && !error.cancelled) fail(error);
        });
      }
      return;
    }
    const refused = lister.refused(linker.bytes);
    if (refused) {
      view.loaded = null;
      dropListing();
      fail(refused);
      return;
    }
    showError("");
    status("loading…");
    view.loaded = null;
    dropListing();
    const files = { linker: { name: linker.name, bytes: linker.bytes }, image: { name: object.name, bytes: object.bytes } };
    const fromExample = Boolean(linker.example && object.example);
    const wanted = view.pendingPlace;
    const place = wanted && (!wanted.example || fromExample) ? wanted :
      fromExample ? { generation: generation(), code: codeView(), start: 0, length: null } : null;
    try {
      const loaded = lister.load(files);
      walker.keep(files);
      // The listing is asked for at once, the range fields read by the
      // worker: it lists as soon as the files are in, while the page takes
      // the names.
      const length = $("length").value.trim();
      view.early = listEarly(place ?? { generation: generation(), code: codeView(),
        fields: { start: $("start").value, length: length === "" ? null : length } });
      const result = await loaded;
      if (opening !== view.opening) return;
      // The names come as one string, each of its length; the last record of a name wins.
      const names = new Array(result.lengths.length);
      const byName = new Map();
      for (let i = 0, at = 0; i < names.length; at += result.lengths[i], ++i) {
        names[i] = result.names.slice(at, at + result.lengths[i]);
        byName.set(names[i], result.addresses[i]);
      }
      view.loaded = { ...result, names, byName, fromExample, natural: null, objectName: object.name };
      showHint();
      view.mapRange = { from: 0, to: Math.max(1, result.size) };
      $("map").setAttribute("aria-valuemax", String(Math.max(0, result.size - 1)));
      status(`${object.name}: ${hex(result.size, 1)} nibbles, ${plural(names.length, "symbol")}`);
      runSearch();
      view.pendingPlace = null;
      if (place) {
        await show(place, place === wanted ? "replace" : "push");
      } else {
        // The fields as the library read them, with its warnings.
        const early = view.early;
        const read = await early.promise;
        if (opening !== view.opening) return;
        const fields = { generation: early.place.generation, code: early.place.code, start: read.start,
          length: read.length, warnings: read.warnings };
        early.key = keyOf(fields);
        await show(fields, "push");
      }
    } catch (error) {
      if (opening !== view.opening || error.cancelled) return;
      view.loaded = null;
      fail(error);
    }
  }
  async function choose(kind, file, entry) {
    const label = kind === "linker" ? "linker file" : "object file";
    const other = kind === "linker" ? "object" : "linker";
    // The example's two files go together: one of them replaced, the other goes.
    if (sources[other]?.example) {
      sources[other] = null;
      $(PICKERS[other]).value = "";
    }
    sources[kind] = null;
    showChosen();
    // What is shown is no longer what the pickers name.
    ++view.opening;
    try {
      const read = await readFile(label, file, entry);
      sources[kind] = { ...read, example: false };
      showChosen();
      await openSources();
    } catch (error) {
      view.loaded = null;
      dropListing();
      fail(error);
    }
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
      if (!file) return;
      // The picker names a dropped file too.
      try {
        $(PICKERS[kind]).files = e.dataTransfer.files;
      } catch {
        // Left unnamed where files cannot be set.
      }
      choose(kind, file, item?.webkitGetAsEntry?.());
    });
  }
  async function openExample() {
    for (const kind of ["linker", "object"]) {
      const file = fromBase64(self.tindrelExample[kind === "linker" ? "linker" : "image"]);
      sources[kind] = { ...file, example: true };
      // The picker names the example's file, as if it had been chosen.
      try {
        const transfer = new DataTransfer();
        transfer.items.add(new File([file.bytes], file.name));
        $(PICKERS[kind]).files = transfer.files;
      } catch {
        // Without DataTransfer the name beside the picker says it.
      }
    }
    showChosen();
    await openSources();
  }
  // The example holds objects of every generation's prologs: generation 5
  // lists them all, with no hint of a wrong generation.
  const EXAMPLE_GENERATION = "5";
  $("example").addEventListener("click", () => {
    $("generation").value = EXAMPLE_GENERATION;
    openExample();
  });

  function fail(error) {
    showError(error.address != null && !error.message.includes(hex(error.address)) ?
      `${error.message} (at ${hex(error.address)})` : error.message);
    status("");
    $("progress").hidden = true;
    $("cancel").hidden = view.busy === 0 && !walker.busy();
  }

  // --- places: a listing, its selected line and its scroll ----------------------
  function generation() {
    return Number($("generation").value);
  }
  // How machine code is listed: the library's names, hex (the default), asm, flow.
  function codeView() {
    return $("code").value;
  }
  const CODE_VIEWS = [...$("code").options].map((option) => option.value);
  // A listing asked for before show() is: {place, key, promise, began}, the
  // key known once the worker has read the range fields, when it reads them.
  function listEarly(place) {
    const bar = $("progress");
    bar.value = 0;
    bar.hidden = false;
    $("cancel").hidden = false;
    const promise = lister.post("list", place, (f) => { bar.value = f; });
    promise.catch(() => {});
    return { place, key: place.fields ? null : keyOf(place), promise, began: performance.now() };
  }
  // The place the fields name, read by the library as the command line reads
  // its arguments, with its warnings for them.
  async function fieldsPlace() {
    const length = $("length").value.trim();
    // Asked at once, files or not: the worker reads it as soon as it is free.
    const read = await lister.post("range", { start: $("start").value, length: length === "" ? null : length });
    return { generation: generation(), code: codeView(), start: read.start, length: read.length,
      warnings: read.warnings };
  }
  const keyOf = (p) => `${p.generation}|${p.code ?? "hex"}|${p.start}|${p.length}`;
  function here() {
    if (!view.listing) return null;
    const { generation: g, code, start, length } = view.listing;
    return { generation: g, code, start, length, line: view.sel, top: box.scrollTop };
  }
  function hashFor(place) {
    const parts = [];
    if (view.loaded?.fromExample) parts.push("example");
    parts.push(`g=${place.generation}`);
    // The default view is left out, so that links made before the views stay as they were.
    if (place.code && place.code !== "hex") parts.push(`c=${place.code}`);
    parts.push(`a=${hex(place.start, 1)}`);
    if (place.length !== null) parts.push(`n=${hex(place.length, 1)}`);
    if (place.line >= 0) parts.push(`l=${place.line + 1}`);
    return "#" + parts.join("&");
  }
  // A place from a link's hash, {error} naming every bad or unknown part,
  // or null for none. The start is 0 and the length one object unless given.
  const HASH_PARTS = ["example", "g", "c", "a", "n", "l"];
  function parseHash(hash) {
    const parts = hash.replace(/^#/, "").split("&").filter(Boolean);
    if (!parts.length) return null;
    const fields = new Map();
    const errors = [];
    for (const part of parts) {
      const at = part.indexOf("=");
      const key = at < 0 ? part : part.slice(0, at);
      let value = at < 0 ? null : part.slice(at + 1);
      try {
        value = value === null ? null : decodeURIComponent(value);
      } catch {
        // Shown as it came.
      }
      if (!HASH_PARTS.includes(key)) errors.push(`the link's part ${part} is not one of ${HASH_PARTS.join(", ")}`);
      else if ((key === "example") !== (value === null)) {
        errors.push(key === "example" ? `the link's part ${part} takes no value` : `the link's part ${part} has no value`);
      } else fields.set(key, value);
    }
    // Which generations there are is the library's to say, when it lists.
    const g = fields.get("g") ?? (fields.has("example") ? EXAMPLE_GENERATION : "3");
    if (!/^[0-9]{1,3}$/.test(g)) errors.push(`the link's generation g=${g} is not a number`);
    const code = fields.get("c") ?? "hex";
    if (!CODE_VIEWS.includes(code)) errors.push(`the link's code view c=${code} is not one of ${CODE_VIEWS.join(", ")}`);
    for (const [key, what] of [["a", "start"], ["n", "length"]]) {
      if (fields.has(key) && !/^[0-9A-Fa-f]{1,8}$/.test(fields.get(key))) {
        errors.push(`the link's ${what} ${key}=${fields.get(key)} is not a hexadecimal number of 1 to 8 digits`);
      }
    }
    const line = fields.get("l");
    if (line !== undefined && !/^[1-9][0-9]{0,8}$/.test(line)) errors.push(`the link's line l=${line} is not a line number`);
    if (errors.length) return { error: errors.join("\n") };
    return {
      example: fields.has("example"),
      generation: Number(g),
      code,
      start: fields.has("a") ? parseInt(fields.get("a"), 16) : 0,
      length: fields.has("n") ? parseInt(fields.get("n"), 16) : null,
      line: line === undefined ? -1 : Number(line) - 1,
    };
  }
  function remember(how, place) {
    const url = hashFor(place);
    if (how === "push") history.pushState(place, "", url);
    else if (how === "replace") history.replaceState(place, "", url);
  }
  // Notes where the reader is before going elsewhere, so that Back returns there.
  function saveHere() {
    const place = here();
    if (place) history.replaceState(place, "", hashFor(place));
  }

  function setFields(place) {
    $("generation").value = String(place.generation);
    $("code").value = place.code ?? "hex";
    $("start").value = hex(place.start, 1);
    $("length").value = place.length === null ? "" : hex(place.length, 1);
  }
  // The fields go back to what is listed, so that they, Save and the hash
  // agree with what is shown.
  function cancelled() {
    if (view.listing) {
      setFields(view.listing);
      status(`cancelled; still shown: the listing from ${hex(view.listing.start, 5)}`);
    } else {
      status("cancelled");
    }
  }
  // Shows a place: the listing it names (from the cache, else listed), its
  // line selected and its scroll. `how` is push, replace or none (history).
  async function show(place, how) {
    if (!view.loaded) {
      showError(sources.linker || sources.object ?
        (sources.linker ? `choose an object file for ${sources.linker.name}` :
          `choose a linker file for ${sources.object.name}`) :
        "open a linker file and an object file first, or the example");
      return;
    }
    showError("");
    const asked = ++view.asked;
    setFields(place);
    let listing = view.listing && keyOf(view.listing) === keyOf(place) ? view.listing : cache.get(keyOf(place));
    if (!listing) {
      const bar = $("progress");
      bar.value = 0;
      bar.hidden = false;
      $("cancel").hidden = false;
      status("listing…");
      const early = view.early?.key === keyOf(place) ? view.early : null;
      view.early = null;
      const began = early?.began ?? performance.now();
      ++view.busy;
      try {
        const result = await (early?.promise ?? lister.ask("list", place, (f) => { bar.value = f; }));
        listing = { ...result, start: place.start, length: place.length, generation: place.generation,
          code: place.code ?? "hex", rows: null, empty: result.bytes.length <= 1, ms: Math.round(performance.now() - began) };
      } catch (error) {
        if (asked !== view.asked) return;
        if (error.cancelled) {
          cancelled();
        } else {
          view.listing = null;
          view.sel = -1;
          $("save").disabled = true;
          showHint();
          layOut();
          showSelection();
          fail(error);
        }
        return;
      } finally {
        --view.busy;
        bar.hidden = view.busy === 0;
        $("cancel").hidden = view.busy === 0 && !walker.busy();
      }
      if (asked !== view.asked) return;
      cache.delete(keyOf(place));
      cache.set(keyOf(place), listing);
      while (cache.size > 3) cache.delete(cache.keys().next().value);
    }
    const fresh = listing !== view.listing;
    listing.warnings = place.warnings ?? [];
    view.listing = listing;
    if (fresh) {
      layOut(false);
      clearWhereUsed();
    }
    showHint();
    $("save").disabled = listing.empty;
    $("where-used").disabled = false;
    const lineCount = listing.lines.length - 1;
    let line = place.line ?? -1;
    if (place.focus !== undefined) line = lineNear(place.focus);
    if (line >= lineCount) line = lineCount - 1;
    if (line < 0) line = firstObjectLine();
    if (place.top !== undefined) {
      box.scrollTop = place.top;
      select(line, "none");
    } else {
      select(line, place.line >= 0 || place.focus !== undefined ? "center" : "top");
    }
    const { focus, ...kept } = place;
    remember(how, { ...kept, line });
    status(listing.empty ? "empty range: nothing to list" :
      `listed from ${hex(place.start, 5)}: ${plural(listing.lines.length - 1, "line")} in ${count(listing.ms)} ms`);
    // The map (and a code view's instructions, for their links) after the
    // listing's first frame, which they would slow.
    const mapped = () => view.map && view.map.generation === listing.generation && view.map.code === listing.code;
    if (!mapped() || (listing.code !== "hex" && !listing.rows)) {
      requestAnimationFrame(() => setTimeout(async () => {
        if (view.listing !== listing) return;
        if (listing.code !== "hex" && !listing.rows) await loadRows(listing);
        if (view.listing === listing && !mapped()) loadMap(listing.generation, listing.code);
      }, 0));
    } else {
      drawMap();
    }
  }
  function firstObjectLine() {
    const { at, labels } = view.listing;
    for (let i = 0; i < at.length && i < 4096; ++i) if (at[i] !== NONE && !labels[i]) return i;
    return 0;
  }
  // The line that shows `address`: its object line, else its label line.
  function lineOf(address) {
    if (!view.listing) return -1;
    const { at, labels } = view.listing;
    const first = at.indexOf(address);
    if (first < 0) return -1;
    return labels[first] && at[first + 1] === address && !labels[first + 1] ? first + 1 : first;
  }
  // Follows a link: in the listing shown, the line is selected and scrolled
  // to; elsewhere the object is listed, and Back returns to where it was.
  async function follow(address) {
    if (!view.loaded) return;
    const line = lineOf(address);
    saveHere();
    if (line >= 0) {
      history.pushState(here(), "", hashFor(here()));
      select(line, "center");
    } else {
      await show(around(address), "push");
    }
    box.focus({ preventScroll: true });
  }
  // The entries around `address`, from the map's walk, as a range to list
  // with the entry that holds it in the middle; one object while there is
  // no map of this generation.
  function around(address) {
    const gen = view.listing?.generation ?? generation();
    const code = view.listing?.code ?? codeView();
    const map = view.map;
    if (!map || map.generation !== gen || map.code !== code || !map.address.length || address < map.address[0]) {
      return { generation: gen, code, start: address, length: null };
    }
    const i = entryAt(address);
    const last = Math.min(map.address.length - 1, i + AROUND);
    // A listing begins at an entry, never inside a code block: at the block's opening row.
    let first = Math.max(0, i - AROUND);
    while (first > 0 && map.kinds[map.kind[first]] === "instruction") --first;
    const start = map.address[first];
    const end = Math.max(map.address[last] + Math.max(1, map.size[last]), address + 1);
    return { generation: gen, code, start, length: end - start, focus: address };
  }
  // The line of `address`, else the last object line before it: the one
  // that holds it.
  function lineNear(address) {
    const exact = lineOf(address);
    if (exact >= 0) return exact;
    const { at, labels } = view.listing;
    let best = -1;
    for (let i = 0; i < at.length; ++i) {
      if (at[i] !== NONE && !labels[i] && at[i] <= address && (best < 0 || at[i] >= at[best])) best = i;
    }
    return best;
  }

  $("list").addEventListener("click", () => {
    saveHere();
    fieldsPlace().then((place) => show(place, "push"), fail);
  });
  $("whole").addEventListener("click", () => {
    saveHere();
    show({ generation: generation(), code: codeView(), start: 0, length: MAX_ADDRESS }, "push");
  });
  for (const id of ["generation", "code"]) {
    $(id).addEventListener("change", () => {
      if (!view.listing) return;
      saveHere();
      // The object selected stays selected, or the line that holds its address.
      const focus = addressOfLine(view.sel);
      show({ generation: generation(), code: codeView(), start: view.listing.start, length: view.listing.length,
        ...(focus === null ? {} : { focus }) }, "push");
    });
  }
  for (const id of ["start", "length"]) {
    $(id).addEventListener("keydown", (e) => e.key === "Enter" && $("list").click());
  }
  $("cancel").addEventListener("click", () => {
    // The listings under way end with "cancelled"; the one shown stays.
    lister.cancel();
    walker.cancel();
    $("progress").hidden = true;
    $("cancel").hidden = true;
    cancelled();
  });
  window.addEventListener("popstate", (e) => {
    const place = e.state ?? parseHash(location.hash);
    if (place?.error) showError(place.error);
    else if (place && view.loaded) show(place, "none");
    else if (place) openLink(place);
  });
  // A link's place before any files are open: the example's opens by
  // itself; for other files, it comes once they are chosen again.
  function openLink(place) {
    view.pendingPlace = place;
    if (place.example) {
      openExample();
    } else {
      showError(`this link (${location.hash}) is for files of your own: choose the linker file and the ` +
        "object file again to open it");
    }
  }

  // --- the listing: only the lines in sight are in the page --------------------
  const box = $("listing");
  const space = $("listing-space");
  const lines = $("listing-lines");
  const painted = new Map(); // line index -> its element
  let paintQueued = false;
  let saveTimer = 0;
  function queuePaint() {
    if (paintQueued) return;
    paintQueued = true;
    requestAnimationFrame(() => {
      paintQueued = false;
      paint();
    });
  }
  box.addEventListener("scroll", () => {
    queuePaint();
    clearTimeout(saveTimer);
    saveTimer = setTimeout(() => view.listing && !view.busy && history.state && saveHere(), 250);
  });
  window.addEventListener("resize", () => {
    queuePaint();
    drawMap();
  });
  // `paintNow` false leaves the painting to the caller, who scrolls first:
  // one layout instead of two.
  function layOut(paintNow = true) {
    const n = view.listing ? view.listing.lines.length - 1 : 0;
    space.style.height = `${n * LINE}px`;
    lines.textContent = "";
    painted.clear();
    if (!paintNow) return;
    box.scrollTop = 0;
    paint();
  }
  function lineBytes(index) {
    const { lines: starts } = view.listing;
    let end = starts[index + 1] - 1;
    if (end > starts[index] && view.listing.bytes[end - 1] === 13) --end;
    return [starts[index], end];
  }
  function lineText(index, most = Infinity) {
    const [from, to] = lineBytes(index);
    return latin1(view.listing.bytes, from, Math.min(to, from + most));
  }
  function paint() {
    if (!view.listing) {
      lines.textContent = "";
      painted.clear();
      const div = document.createElement("div");
      div.className = "empty";
      div.setAttribute("role", "listitem");
      div.textContent = view.loaded ? "nothing listed" :
        "Choose (or drop) a linker file and an object file, or open the example.";
      lines.appendChild(div);
      return;
    }
    if (view.listing.empty) {
      if (!painted.size) {
        const div = document.createElement("div");
        div.className = "empty";
        div.setAttribute("role", "listitem");
        div.textContent = "empty range: nothing to list";
        lines.appendChild(div);
        painted.set(0, div);
      }
      return;
    }
    // Read before the lines change: read after, they would lay the page out
    // again in the middle of the frame.
    const top = box.scrollTop;
    const height = box.clientHeight;
    const n = view.listing.lines.length - 1;
    const first = Math.max(0, Math.floor(top / LINE) - OVERSCAN);
    const last = Math.min(n, Math.ceil((top + height) / LINE) + OVERSCAN);
    // A jump far away keeps no line: all go at once, not one by one.
    let kept = 0;
    for (const i of painted.keys()) if (i >= first && i < last) ++kept;
    if (kept === 0) {
      painted.clear();
    } else {
      for (const [i, div] of painted) {
        if (i < first || i >= last) {
          div.remove();
          painted.delete(i);
        }
      }
    }
    const fragment = document.createDocumentFragment();
    for (let i = first; i < last; ++i) {
      if (painted.has(i)) continue;
      const div = renderLine(i);
      div.style.top = `${i * LINE}px`;
      painted.set(i, div);
      fragment.appendChild(div);
    }
    if (kept === 0) lines.replaceChildren(fragment);
    else lines.appendChild(fragment);
    drawMarker(top, height);
  }

  // An object line; an instruction's nibble column may be cut short and filled with blanks.
  const OBJECT_LINE = /^([0-9A-F]{5,8}) (?=[0-9A-F ]{5}  )[0-9A-F]+ *  /;
  const LABEL_LINE = /^([0-9A-F]{5,8}) =/;
  function link(text, target, focusable = true) {
    const a = document.createElement("a");
    a.textContent = text;
    a.dataset.target = hex(target, 1);
    a.href = hashFor({ generation: view.listing?.generation ?? generation(), code: view.listing?.code ?? codeView(),
      start: target, length: null, line: -1 });
    if (!focusable) a.tabIndex = -1;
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
  function renderLine(index) {
    const [from, to] = lineBytes(index);
    const text = lineText(index, CUT);
    const div = document.createElement("div");
    div.setAttribute("role", "listitem");
    div.dataset.line = String(index);
    const { at, labels } = view.listing;
    if (index === view.sel) div.classList.add("current");
    const label = LABEL_LINE.exec(text);
    if (label && labels[index]) {
      div.append(text.slice(0, label[0].length), link(text.slice(label[0].length), at[index], false));
    } else {
      const object = OBJECT_LINE.exec(text);
      let rest = null;
      if (object && at[index] !== NONE) {
        div.dataset.address = object[1];
        div.classList.add("object");
        div.append(text.slice(0, object[0].length));
        rest = text.slice(object[0].length);
      } else if (/^ {13}/.test(text)) {
        div.append(text.slice(0, 13));
        rest = text.slice(13);
      } else {
        div.textContent = text;
      }
      // An instruction's target, as the library found it, on its last word:
      // on the object line, or on the line after it for a test's GOYES.
      const row = rest === null ? -1 : object && at[index] !== NONE ? instructionAt(view.listing, at[index]) :
        index > 0 && !labels[index - 1] ? instructionAt(view.listing, at[index - 1]) : -1;
      const second = row >= 0 && at[index] === NONE;
      if (row >= 0 && Boolean(view.listing.rows.second[row]) === second) {
        const target = view.listing.rows.target[row];
        const cut = rest.lastIndexOf(" ") + 1;
        if (target !== NONE && target < view.loaded.size && to - from <= CUT && cut < rest.length) {
          div.append(rest.slice(0, cut), link(rest.slice(cut), target, false));
        } else {
          div.append(rest);
        }
      } else if (row >= 0) {
        div.append(rest);
      } else if (rest !== null) {
        const words = rest.split(" ");
        // A cut word is no link: its end is not shown.
        const whole = to - from <= CUT ? words.length : words.length - 1;
        words.forEach((word, i) => {
          if (i > 0) div.append(" ");
          const target = word && i < whole ? targetOf(word, words[i - 1]) : null;
          div.append(target === null ? word : link(word, target, false));
        });
      }
    }
    if (to - from > CUT) {
      const more = document.createElement("button");
      more.type = "button";
      more.className = "more";
      more.tabIndex = -1;
      more.textContent = `… ${count(to - from - CUT)} more characters`;
      more.dataset.more = String(index);
      div.appendChild(more);
    }
    return div;
  }
  lines.addEventListener("click", (e) => {
    const more = e.target.closest("button.more");
    if (more) {
      select(Number(more.dataset.more), "none");
      showWholeLine(Number(more.dataset.more));
      return;
    }
    const a = e.target.closest("a[data-target]");
    if (a) {
      e.preventDefault();
      follow(parseInt(a.dataset.target, 16));
      return;
    }
    const row = e.target.closest("div[data-line]");
    if (row) {
      select(Number(row.dataset.line), "none");
      box.focus({ preventScroll: true });
    }
  });

  // The address a line is about: its own, or that of the object it continues.
  // A string's nibbles go on over thousands of lines: the last address named
  // at or before the start of each block of lines, taken once per listing,
  // spares the scroll a walk back over them at every frame.
  const BLOCK = 256;
  function addressOfLine(index) {
    const listing = view.listing;
    if (!listing || index < 0) return null;
    const { at } = listing;
    const from = index - (index % BLOCK);
    for (let i = index; i >= from; --i) if (at[i] !== NONE) return at[i];
    if (from === 0) return null;
    if (!listing.blocks) {
      const blocks = new Uint32Array(Math.ceil(at.length / BLOCK));
      let last = NONE;
      for (let i = 0; i < at.length; ++i) {
        if (i % BLOCK === 0) blocks[i / BLOCK] = last;
        if (at[i] !== NONE) last = at[i];
      }
      listing.blocks = blocks;
    }
    const before = listing.blocks[from / BLOCK];
    return before === NONE ? null : before;
  }
  function select(index, scroll) {
    const listing = view.listing;
    if (!listing || listing.empty) {
      view.sel = -1;
      paint();
      showSelection();
      return;
    }
    const n = listing.lines.length - 1;
    index = Math.max(0, Math.min(n - 1, index));
    painted.get(view.sel)?.classList.remove("current");
    view.sel = index;
    painted.get(index)?.classList.add("current");
    const top = index * LINE;
    if (scroll === "center") box.scrollTop = Math.max(0, top - box.clientHeight / 2 + LINE);
    else if (scroll === "top") box.scrollTop = Math.max(0, top - 2 * LINE);
    else if (scroll === "nearest") {
      if (top < box.scrollTop) box.scrollTop = top;
      else if (top + LINE > box.scrollTop + box.clientHeight) box.scrollTop = top + LINE - box.clientHeight;
    }
    paint();
    showSelection();
    if (history.state && keyOf(history.state) === keyOf(listing)) {
      history.replaceState(here(), "", hashFor(here()));
    }
  }
  let nibbleTimer = 0;
  let nibbleAsked = 0;
  function showSelection() {
    const has = view.sel >= 0 && view.listing && !view.listing.empty;
    for (const id of ["copy-address", "copy-line", "copy-link"]) $(id).disabled = !has;
    const address = has ? addressOfLine(view.sel) : null;
    // A line that goes on an object's nibbles ("      0") names no address
    // of its own: the readout names the object's, as the nibble pane does.
    $("selected-where").textContent = !has ? "none" :
      `${address === null ? "" : `${hex(address)}, `}line ${count(view.sel + 1)}`;
    $("selected-line").textContent = has ? lineText(view.sel, 200) : "";
    const length = has ? lineBytes(view.sel)[1] - lineBytes(view.sel)[0] : 0;
    $("whole-line").hidden = length <= CUT;
    $("whole-line").textContent = `Whole line (${count(length)} characters)`;
    clearTimeout(nibbleTimer);
    if (address === null) {
      $("nibbles-title").textContent = "Nibbles";
      $("nibbles").textContent = "";
      return;
    }
    nibbleTimer = setTimeout(() => showNibbles(address, view.listing), 30);
  }
  // The selected object's nibbles in groups of five, four groups a row.
  async function showNibbles(address, listing) {
    const asked = ++nibbleAsked;
    // An instruction's nibbles are its own: the library's walk gave its size.
    const row = instructionAt(listing, address);
    let found;
    try {
      found = await lister.ask("entry", { generation: listing.generation, code: listing.code, address,
        most: NIBBLES_SHOWN, size: row < 0 ? null : listing.rows.size[row] });
    } catch (error) {
      if (asked === nibbleAsked && !error.cancelled) $("nibbles").textContent = error.message;
      return;
    }
    if (asked !== nibbleAsked) return;
    if (!found.entry) {
      $("nibbles-title").textContent = `Nibbles at ${hex(address)}`;
      $("nibbles").textContent = "no object here";
      return;
    }
    const { entry, nibbles } = found;
    const rows = [];
    for (let i = 0; i < nibbles.length; i += 20) {
      const groups = nibbles.slice(i, i + 20).match(/.{1,5}/g).join(" ");
      rows.push(`${hex((address + i) % 0x100000000)}  ${groups}`);
    }
    $("nibbles-title").textContent = `Nibbles of ${hex(address)}: ${entry.kind}, ${count(entry.size)} nibbles` +
      (nibbles.length < entry.size ? ` (the first ${count(nibbles.length)})` : "");
    $("nibbles").textContent = rows.join("\n");
  }

  box.addEventListener("keydown", (e) => {
    if (!view.listing || e.altKey || e.ctrlKey || e.metaKey) return;
    const page = Math.max(1, Math.floor(box.clientHeight / LINE) - 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (e.key in moves) {
      select((view.sel < 0 ? 0 : view.sel) + moves[e.key], "nearest");
    } else if (e.key === "Home") {
      select(0, "nearest");
    } else if (e.key === "End") {
      select(view.listing.lines.length - 2, "nearest");
    } else if (e.key === "Enter") {
      const a = painted.get(view.sel)?.querySelector("a[data-target]");
      if (a) follow(parseInt(a.dataset.target, 16));
    } else {
      return;
    }
    e.preventDefault();
  });

  // --- the whole of a long line ------------------------------------------------
  function showWholeLine(index) {
    $("line-title").textContent = `Line ${count(index + 1)}: ${count(lineBytes(index)[1] - lineBytes(index)[0])} characters`;
    $("line-full").textContent = lineText(index);
    $("line-dialog").showModal();
  }
  $("line-close").addEventListener("click", () => $("line-dialog").close());
  $("whole-line").addEventListener("click", () => view.sel >= 0 && showWholeLine(view.sel));
  $("line-copy").addEventListener("click", () => copy($("line-full").textContent, "the line"));
  $("line-dialog").addEventListener("close", () => box.focus({ preventScroll: true }));

  // --- copy, jump ---------------------------------------------------------------
  async function copy(text, what) {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      const area = document.createElement("textarea");
      area.value = text;
      document.body.appendChild(area);
      area.select();
      document.execCommand("copy");
      area.remove();
    }
    status(`copied ${what}`);
  }
  $("copy-address").addEventListener("click", () => copy(hex(addressOfLine(view.sel) ?? 0), "the address"));
  $("copy-line").addEventListener("click", () => copy(lineText(view.sel), "the line"));
  $("copy-link").addEventListener("click", () =>
    copy(location.href.replace(/#.*$/, "") + hashFor(here()), "the link to this line"));

  function openJump() {
    $("jump-error").textContent = "";
    $("jump-field").value = "";
    $("jump-dialog").showModal();
    $("jump-field").focus();
  }
  $("jump").addEventListener("click", openJump);
  $("jump-close").addEventListener("click", () => $("jump-dialog").close());
  // Where the Go to field leads: {address} in the image, or {error} saying
  // why not. A name is matched as typed, else in any case when only one
  // name matches that way; a number is hexadecimal, with or without 0x or #.
  function jumpTarget(text) {
    const loaded = view.loaded;
    if (!loaded) return { error: "open files first" };
    if (!text) return { error: "type an address or a name" };
    let name = loaded.byName.has(text) ? text : null;
    if (name === null) {
      const lower = text.toLowerCase();
      const matches = new Set(loaded.names.filter((other) => other.toLowerCase() === lower));
      if (matches.size === 1) [name] = matches;
      else if (matches.size > 1) return { error: `${text} matches ${[...matches].sort().join(", ")}: type one as it is spelt` };
    }
    const number = /^(?:0[xX]|#)?([0-9A-Fa-f]{1,8})$/.exec(text);
    if (name === null && !number) return { error: `${text} is neither a hexadecimal address nor a symbol` };
    const address = name !== null ? loaded.byName.get(name) : parseInt(number[1], 16);
    if (address >= loaded.size) {
      return { error: name !== null ? `${name} is at ${hex(address)}, outside the image` :
        `${hex(address, 1)} is past the end of the image (${hex(loaded.size, 1)} nibbles)` };
    }
    return { address };
  }
  $("jump-form").addEventListener("submit", (e) => {
    const found = jumpTarget($("jump-field").value.trim());
    if (found.error) {
      e.preventDefault();
      $("jump-error").textContent = found.error;
    } else {
      follow(found.address);
    }
  });
  $("jump-dialog").addEventListener("close", () => box.focus({ preventScroll: true }));
  document.addEventListener("keydown", (e) => {
    const typing = /^(INPUT|SELECT|TEXTAREA)$/.test(e.target.tagName) || e.target.isContentEditable;
    if ((e.key === "g" || e.key === "G") && (e.ctrlKey || e.metaKey) && !e.altKey) {
      e.preventDefault();
      openJump();
    } else if (e.key === "g" && !typing && !e.ctrlKey && !e.metaKey && !e.altKey && !$("jump-dialog").open) {
      e.preventDefault();
      openJump();
    }
  });

  // --- text size ----------------------------------------------------------------
  function setFontSize(px) {
    const top = Math.floor(box.scrollTop / LINE);
    LINE = Math.round(px * 1.25);
    document.documentElement.style.setProperty("--font", `${px}px`);
    document.documentElement.style.setProperty("--line", `${LINE}px`);
    layOut();
    box.scrollTop = top * LINE;
    paint();
  }
  $("font-size").addEventListener("change", () => {
    setFontSize(Number($("font-size").value));
    try { localStorage.setItem("tindrel-font", $("font-size").value); } catch { /* no storage */ }
  });
  try {
    const saved = localStorage.getItem("tindrel-font");
    if (saved && [...$("font-size").options].some((o) => o.value === saved)) {
      $("font-size").value = saved;
      setFontSize(Number(saved));
    }
  } catch { /* no storage */ }

  // --- the generation hint -------------------------------------------------------
  // The command line's warnings for this listing: its numbers read in part,
  // prologs of a later generation.
  function showHint() {
    const hint = $("hint");
    const listing = view.listing;
    const lines = [...(listing?.warnings ?? [])];
    if (listing?.warning) lines.push(listing.warning);
    if (view.loaded?.linkerLike) {
      lines.push(`${view.loaded.objectName} reads as a linker file: is it the object file you meant?`);
    }
    hint.hidden = lines.length === 0;
    hint.textContent = lines.join("\n");
  }

  // --- save -----------------------------------------------------------------
  $("save").addEventListener("click", () => {
    if (!view.listing || view.listing.empty) return;
    const url = URL.createObjectURL(new Blob([view.listing.bytes], { type: "application/octet-stream" }));
    const a = document.createElement("a");
    a.href = url;
    // The name says what was listed: the start, the length when one was
    // given, and the code view unless it is the plain one.
    const { start, length, code } = view.listing;
    const parts = [hex(start, 1)];
    if (length !== null && length !== undefined) parts.push(hex(length, 1));
    if (code && code !== "hex") parts.push(code);
    a.download = `listing-${parts.join("-")}.txt`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  });

  // --- search ---------------------------------------------------------------
  // Names in natural order (DUP_2 before DUP_10), ignoring case; a query
  // matches anywhere in a name.
  let active = -1;
  function naturalOrder() {
    const loaded = view.loaded;
    if (!loaded.natural) {
      const collator = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
      loaded.natural = loaded.names.map((_, i) => i).sort((a, b) =>
        collator.compare(loaded.names[a], loaded.names[b]) || loaded.addresses[a] - loaded.addresses[b]);
      loaded.lower = loaded.names.map((name) => name.toLowerCase());
    }
    return loaded.natural;
  }
  function runSearch() {
    const results = $("search-results");
    results.textContent = "";
    active = -1;
    $("search").removeAttribute("aria-activedescendant");
    const query = $("search").value.toLowerCase();
    if (!view.loaded || !query) {
      $("search-count").textContent = "";
      $("search").setAttribute("aria-expanded", "false");
      return;
    }
    const order = naturalOrder();
    const { names, addresses, lower, size } = view.loaded;
    let found = 0;
    for (const index of order) {
      if (!lower[index].includes(query)) continue;
      if (found++ >= SEARCH_SHOWN) continue;
      const item = document.createElement("li");
      item.id = `found-${found}`;
      item.setAttribute("role", "option");
      item.setAttribute("aria-selected", "false");
      const address = addresses[index];
      item.textContent = `${names[index]} ${hex(address)}`;
      if (address < size) {
        item.dataset.target = hex(address, 1);
      } else {
        // Named by the linker file, not held by the image: nothing to list.
        item.setAttribute("aria-disabled", "true");
        item.dataset.outside = names[index];
        const mark = document.createElement("span");
        mark.className = "hit";
        mark.textContent = "outside the image";
        item.append(" ", mark);
      }
      results.appendChild(item);
    }
    $("search-count").textContent = found === 0 ? "no name matches" :
      found > SEARCH_SHOWN ? `${count(SEARCH_SHOWN)} of ${count(found)}: type more to narrow` :
      `${count(found)} of ${count(found)}`;
    $("search").setAttribute("aria-expanded", String(found > 0));
  }
  function setActive(index) {
    const items = $("search-results").children;
    if (!items.length) return;
    items[active]?.setAttribute("aria-selected", "false");
    active = Math.max(0, Math.min(items.length - 1, index));
    items[active].setAttribute("aria-selected", "true");
    items[active].scrollIntoView({ block: "nearest" });
    $("search").setAttribute("aria-activedescendant", items[active].id);
  }
  $("search").addEventListener("input", runSearch);
  $("search").addEventListener("keydown", (e) => {
    const items = $("search-results").children;
    if (e.key === "ArrowDown") setActive(active + 1);
    else if (e.key === "ArrowUp") setActive(active - 1);
    else if (e.key === "Enter" && items.length) {
      goToFound(items[Math.max(0, active)]);
    } else return;
    e.preventDefault();
  });
  function goToFound(item) {
    if (item.dataset.target) {
      follow(parseInt(item.dataset.target, 16));
    } else if (item.dataset.outside) {
      $("search-count").textContent = jumpTarget(item.dataset.outside).error;
    }
  }
  $("search-results").addEventListener("click", (e) => {
    const item = e.target.closest("li[role=option]");
    if (item) goToFound(item);
  });

  // --- where used -----------------------------------------------------------
  function clearWhereUsed() {
    $("where-used-title").textContent = "";
    $("where-used-results").textContent = "";
  }
  $("where-used").addEventListener("click", async () => {
    const listing = view.listing;
    if (!view.loaded || !listing) return;
    const target = addressOfLine(view.sel) ?? listing.start;
    // The whole image, whatever range is listed: the page chose the range
    // (around a link's target), and uses outside it are uses all the same.
    const range = { start: 0, length: MAX_ADDRESS };
    $("where-used-title").textContent = `looking for ${hex(target)}…`;
    $("where-used-results").textContent = "";
    try {
      const { hits } = await walker.ask("uses", { generation: listing.generation, code: listing.code,
        address: target, ...range });
      const uses = hits.filter((hit) => hit.role === "use").length;
      $("where-used-title").textContent =
        `${hex(target)}: ${plural(uses, "use")}, ${hits.length - uses === 0 ? "no" : count(hits.length - uses)} definition`;
      const list = $("where-used-results");
      for (const hit of hits) {
        const item = document.createElement("li");
        const mark = document.createElement("span");
        mark.className = "hit";
        mark.textContent = hit.role;
        // A code block's opening row has no text of its own: its kind says what it is.
        item.append(link(hex(hit.address), hit.entry), " ", mark, " ", hit.text.slice(0, 300) || hit.kind);
        item.title = `in the entry at ${hex(hit.entry)}`;
        list.appendChild(item);
      }
    } catch (error) {
      $("where-used-title").textContent = "";
      if (!error.cancelled) fail(error);
    }
  });
  $("where-used-results").addEventListener("click", (e) => {
    const a = e.target.closest("a[data-target]");
    if (!a) return;
    e.preventDefault();
    follow(parseInt(a.dataset.target, 16));
  });

  // --- a code view's instructions ---------------------------------------------
  // The library's instructions of the listing's code blocks, from a walk of
  // the same range in the same view: their targets become links.
  async function loadRows(listing) {
    $("cancel").hidden = false;
    try {
      const rows = await walker.ask("code", { generation: listing.generation, code: listing.code,
        start: listing.start, length: listing.length });
      listing.rows = rows;
      if (view.listing === listing) {
        lines.textContent = "";
        painted.clear();
        paint();
        // An instruction selected meanwhile has its own nibbles now.
        showSelection();
      }
    } catch (error) {
      if (!error.cancelled && view.listing === listing) status(`no links for the instructions: ${error.message}`);
    } finally {
      $("cancel").hidden = view.busy === 0 && !walker.busy();
    }
  }
  // The index of the instruction at `address` in the listing's rows, or -1.
  function instructionAt(listing, address) {
    const rows = listing?.rows;
    if (!rows || address === null || address === NONE) return -1;
    let low = 0;
    let high = rows.address.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (rows.address[mid] < address) low = mid + 1;
      else high = mid;
    }
    return low < rows.address.length && rows.address[low] === address ? low : -1;
  }

  // --- map ------------------------------------------------------------------
  // Every kind keeps one colour, whatever the file and the generation, so
  // that a colour learnt once stays: each as far (in OKLab) from all those
  // before it as could be, of middle lightness so that it stands out on the
  // light and the dark page, and away from the violets of code (the code
  // views' rows, named by the library), which no object takes. The kinds
  // most common in a ROM come first and take the most distinct colours.
  const KIND_ORDER = ["PTR", "DOBINT", "DOCOL", "SEMI", "DOCSTR", "DOREAL", "DOLIST", "DOIDNT", "DOHXS", "DOCHAR",
    "DOROMP", "DOTAG", "DOINT", "DOARRY", "DOLNKARRY", "DORRP", "DOCODE", "DOEREL", "DOCMP", "DOECMP", "DOHSTR",
    "DOSYMB", "DOLAM", "DOEXT", "DOGROB", "DOLIB", "DOBAK", "DOEXT0", "DOEXT1", "DOACPTR", "DOEXT2", "DOEXT3",
    "DOEXT4", "DOLNGREAL", "DOLNGCMP", "DOFLASHP", "DOAPLET", "DOMINIFONT", "DOMATRIX"];
  const PALETTE = ["#4b78a5", "#69ff00", "#ff0000", "#00a500", "#0000c3", "#96005a", "#d2960f", "#875a00", "#ff69b4",
    "#5ab4a5", "#005aff", "#b45a78", "#00783c", "#96c300", "#b41e00", "#968769", "#ff785a", "#f00078", "#785a69",
    "#c35a00", "#1e9678", "#788700", "#1e00ff", "#00e14b", "#00c369", "#c3005a", "#87a55a", "#d27887", "#5a7869",
    "#1e78e1", "#0096c3", "#ff4b69", "#963c4b", "#006987", "#a57800", "#d23c4b", "#699696", "#f05a00", "#96695a"];
  // A kind the page does not know yet.
  const OTHER = "#9a9a9a";
  const CODE_COLOURS = { instruction: "#7b2fbe", "code-object": "#d8b4fe", "primitive-code": "#c026d3",
    "reached-code": "#a78bfa" };
  const KIND_COLOURS = new Map([...KIND_ORDER.map((kind, i) => [kind, PALETTE[i]]), ...Object.entries(CODE_COLOURS)]);
  const colourOf = (kind) => KIND_COLOURS.get(kind) ?? OTHER;
  const canvas = $("map");
  let mapBase = null; // the map drawn without its marker, for the range and width it was drawn at
  async function loadMap(gen, code) {
    view.map = null;
    drawMap();
    $("map-readout").textContent = "mapping…";
    $("cancel").hidden = false;
    try {
      const map = await walker.ask("map", { generation: gen, code });
      if (!view.listing || view.listing.generation !== gen || view.listing.code !== code) return;
      const counts = new Array(map.kinds.length).fill(0);
      const cover = new Array(map.kinds.length).fill(0);
      map.kind.forEach((k, i) => {
        ++counts[k];
        cover[k] += map.size[i];
      });
      const rank = map.kinds.map((_, i) => i).sort((a, b) => cover[b] - cover[a] || counts[b] - counts[a]);
      const colours = map.kinds.map(colourOf);
      view.map = { ...map, generation: gen, code, counts, rank, colours };
      $("map-readout").innerHTML = "&nbsp;";
    } catch (error) {
      $("map-readout").textContent = error.cancelled ? "map cancelled" : `no map: ${error.message}`;
    } finally {
      $("cancel").hidden = view.busy === 0 && !walker.busy();
    }
    drawMap();
  }
  function entryAt(nibble) {
    const { address } = view.map;
    let low = 0;
    let high = address.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (address[mid] <= nibble) low = mid;
      else high = mid - 1;
    }
    return low;
  }
  function drawMap() {
    mapBase = null;
    const legend = $("legend");
    legend.textContent = "";
    const width = (canvas.width = Math.max(100, canvas.clientWidth));
    const height = canvas.height;
    const context = canvas.getContext("2d");
    context.clearRect(0, 0, width, height);
    // The axis: the first and the last nibble of the range drawn.
    const range = view.loaded ? view.mapRange : null;
    $("map-from").textContent = range ? hex(range.from) : "";
    $("map-to").textContent = range ? hex(Math.max(range.from, range.to - 1)) : "";
    if (!view.map || !view.loaded) return;
    const { address, size, kind, kinds, counts, rank, colours } = view.map;
    const { from, to } = view.mapRange;
    const scale = width / (to - from);
    const k = kinds.length;
    const weight = new Float64Array(width * k);
    for (let i = address.length ? entryAt(from) : 0; i < address.length && address[i] < to; ++i) {
      const a = Math.max(from, address[i]);
      const b = Math.min(to, address[i] + Math.max(1, size[i]));
      if (b <= a) continue;
      const c0 = Math.floor((a - from) * scale);
      const c1 = Math.min(width - 1, Math.floor((b - from) * scale - 1e-9));
      for (let c = c0; c <= c1; ++c) {
        const left = from + c / scale;
        const right = from + (c + 1) / scale;
        weight[c * k + kind[i]] += Math.min(b, right) - Math.max(a, left);
      }
    }
    // Each column is split among the kinds it holds, by the nibbles they
    // cover, in the legend's order, so that a kind mixed in stays in sight.
    for (let c = 0; c < width; ++c) {
      let total = 0;
      for (let j = 0; j < k; ++j) total += weight[c * k + j];
      if (total <= 0) continue;
      let y = 0;
      for (const j of rank) {
        const w = weight[c * k + j];
        if (w <= 0) continue;
        const next = y + (w / total) * height;
        const top = Math.round(y);
        const bottom = Math.max(top + 1, Math.round(next));
        context.fillStyle = colours[j];
        context.fillRect(c, top, 1, Math.min(height, bottom) - top);
        y = next;
      }
    }
    mapBase = context.getImageData(0, 0, width, height);
    for (const j of rank) {
      if (!counts[j]) continue;
      const item = document.createElement("li");
      const swatch = document.createElement("i");
      swatch.style.background = colours[j];
      item.append(swatch, `${kinds[j]} ${count(counts[j])}`);
      if (CODE_COLOURS[kinds[j]]) item.classList.add("code");
      legend.appendChild(item);
    }
    drawMarker();
  }
  // The part of the image on screen, and the keyboard's cursor.
  function visibleRange(top = box.scrollTop, height = box.clientHeight) {
    const listing = view.listing;
    if (!listing || listing.empty) return null;
    const n = listing.lines.length - 1;
    const first = Math.max(0, Math.floor(top / LINE));
    const last = Math.min(n - 1, Math.ceil((top + height) / LINE));
    let low = null;
    let high = null;
    for (let i = first; i <= last; ++i) {
      const a = listing.at[i];
      if (a === NONE) continue;
      if (low === null || a < low) low = a;
      if (high === null || a > high) high = a;
    }
    if (low === null) low = high = addressOfLine(first);
    return low === null ? null : [low, high];
  }
  const darkScheme = matchMedia("(prefers-color-scheme: dark)");
  function drawMarker(top = box.scrollTop, height = box.clientHeight) {
    if (!mapBase) return;
    const context = canvas.getContext("2d");
    context.putImageData(mapBase, 0, 0);
    const { from, to } = view.mapRange;
    const scale = canvas.width / (to - from);
    const shown = visibleRange(top, height);
    const dark = darkScheme.matches;
    if (shown) {
      const x0 = Math.floor((shown[0] - from) * scale);
      const x1 = Math.max(x0 + 3, Math.ceil((shown[1] + 5 - from) * scale));
      context.fillStyle = dark ? "rgb(255 255 255 / 35%)" : "rgb(0 0 0 / 25%)";
      context.fillRect(x0, 0, x1 - x0, canvas.height);
      context.strokeStyle = dark ? "#fff" : "#000";
      context.lineWidth = 2;
      context.strokeRect(x0 + 1, 1, x1 - x0 - 2, canvas.height - 2);
    }
    if (document.activeElement === canvas) {
      const x = Math.floor((view.mapCursor - from) * scale);
      context.fillStyle = dark ? "#ffe066" : "#d00";
      context.fillRect(x - 1, 0, 3, canvas.height);
    }
  }
  function readout(nibble) {
    if (!view.map || !view.map.address.length) return;
    const i = entryAt(nibble);
    const { address, size, kind, kinds } = view.map;
    const text = `${hex(address[i])} ${kinds[kind[i]]}, ${count(size[i])} nibbles`;
    $("map-readout").textContent = text;
    canvas.setAttribute("aria-valuenow", String(address[i]));
    canvas.setAttribute("aria-valuetext", text);
    // The label the listing shows on the entry, when it has one.
    const { labelled, labels } = view.map;
    let low = 0;
    let high = labelled.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (labelled[mid] < i) low = mid + 1;
      else high = mid;
    }
    if (labelled[low] === i) {
      $("map-readout").textContent = `${text}, ${labels[low]}`;
      canvas.setAttribute("aria-valuetext", `${text}, ${labels[low]}`);
    }
  }
  function nibbleAtX(x) {
    const { from, to } = view.mapRange;
    return Math.min(to - 1, Math.max(from, Math.floor(from + (x / canvas.clientWidth) * (to - from))));
  }
  function zoomAt(level, nibble) {
    const size = view.loaded.size;
    level = Math.max(0, Math.min(12, level));
    $("map-zoom").value = String(level);
    const span = Math.max(64, Math.ceil(size / 2 ** level));
    const { from, to } = view.mapRange;
    const at = (nibble - from) / (to - from);
    let start = Math.round(nibble - at * span);
    start = Math.max(0, Math.min(size - span, start));
    view.mapRange = { from: Math.max(0, start), to: Math.min(size, Math.max(0, start) + span) };
    drawMap();
  }
  function centreOfView() {
    const shown = visibleRange();
    return shown ? (shown[0] + shown[1]) / 2 : (view.mapRange.from + view.mapRange.to) / 2;
  }
  canvas.addEventListener("mousemove", (e) => readout(nibbleAtX(e.offsetX)));
  canvas.addEventListener("mouseleave", () => { $("map-readout").innerHTML = "&nbsp;"; });
  canvas.addEventListener("wheel", (e) => {
    if (!view.map) return;
    e.preventDefault();
    zoomAt(Number($("map-zoom").value) + (e.deltaY < 0 ? 1 : -1), nibbleAtX(e.offsetX));
  }, { passive: false });
  $("map-zoom").addEventListener("input", () => view.loaded && zoomAt(Number($("map-zoom").value), centreOfView()));
  canvas.addEventListener("click", (e) => {
    if (!view.map || !view.map.address.length) return;
    const i = entryAt(nibbleAtX(e.offsetX));
    view.mapCursor = view.map.address[i];
    follow(view.map.address[i]);
  });
  canvas.addEventListener("focus", () => {
    if (!view.map) return;
    const shown = visibleRange();
    view.mapCursor = shown ? shown[0] : view.mapRange.from;
    readout(view.mapCursor);
    drawMarker();
  });
  canvas.addEventListener("blur", drawMarker);
  canvas.addEventListener("keydown", (e) => {
    if (!view.map || !view.map.address.length) return;
    const { from, to } = view.mapRange;
    const column = Math.max(1, (to - from) / canvas.width);
    const { address } = view.map;
    let i = entryAt(view.mapCursor);
    const step = e.shiftKey ? 10 : 1;
    if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      const sign = e.key === "ArrowRight" ? 1 : -1;
      const want = view.mapCursor + sign * step * column;
      let j = entryAt(Math.max(0, Math.min(view.loaded.size - 1, want)));
      if (j === i) j = Math.max(0, Math.min(address.length - 1, i + sign));
      i = j;
    } else if (e.key === "Home") {
      i = 0;
    } else if (e.key === "End") {
      i = address.length - 1;
    } else if (e.key === "+" || e.key === "=") {
      zoomAt(Number($("map-zoom").value) + 1, view.mapCursor);
    } else if (e.key === "-") {
      zoomAt(Number($("map-zoom").value) - 1, view.mapCursor);
    } else if (e.key === "Enter" || e.key === " ") {
      follow(address[i]);
      e.preventDefault();
      return;
    } else {
      return;
    }
    e.preventDefault();
    view.mapCursor = address[i];
    // The cursor stays in sight: the zoomed range follows it.
    if (view.mapCursor < view.mapRange.from || view.mapCursor >= view.mapRange.to) {
      const span = view.mapRange.to - view.mapRange.from;
      const start = Math.max(0, Math.min(view.loaded.size - span, view.mapCursor - span / 2));
      view.mapRange = { from: Math.floor(start), to: Math.floor(start) + span };
      drawMap();
    }
    readout(view.mapCursor);
    drawMarker();
  });
  if (matchMedia("(max-width: 760px)").matches) $("legend-box").open = false;

  // --- hooks for tests and scripts -------------------------------------------
  window.tindrelExplorer = {
    listingBytes: () => (view.listing ? new Uint8Array(view.listing.bytes) : new Uint8Array(0)),
    // What the listing shown lists, once no other listing is on its way.
    listed: () => (view.listing && view.busy === 0 ?
      { start: view.listing.start, length: view.listing.length, generation: view.listing.generation,
        code: view.listing.code } :
      null),
    // Whether the code view's instructions (for their links) have come, or are not needed.
    rowsReady: () => Boolean(view.listing && (view.listing.code === "hex" || view.listing.rows)),
    // The library's linear sweep of Saturn instructions from `start`, reading
    // no nibble at or after `end`: [{address, size, text, target, flow}].
    disassemble: (start, end) => lister.ask("disassemble", { generation: generation(), start, end })
      .then((result) => result.instructions),
    // The line selected (from 0) and the listing's scroll.
    place: () => ({ line: view.sel, top: box.scrollTop, address: addressOfLine(view.sel) }),
    mapReady: () => Boolean(view.map && mapBase),
    openExample,
    list: (start, length = null, gen = generation(), code = codeView()) => {
      saveHere();
      return show({ generation: gen, code, start, length }, "push");
    },
  };

  // What to do first, in the listing's place.
  paint();

  // Begun a moment after the page opens, so that a reader quick to open
  // the example does not wait behind the first, slowest round.
  setTimeout(() => warm(lister), WARM_DELAY);

  // A shared link: the example's opens by itself; for other files, the view
  // comes once they are chosen again.
  const wanted = parseHash(location.hash);
  if (wanted?.error) {
    showError(wanted.error);
  } else if (wanted) {
    $("generation").value = String(wanted.generation);
    $("code").value = wanted.code;
    openLink(wanted);
  }
})();
