// The explorer's worker: holds the loaded files and one decoder per
// generation and code view, and answers the page's requests, so that the
// page stays responsive while a whole ROM is decoded. The page runs two of
// them (one for listings, one for walks over the image) and ends one to
// cancel it.
const ready = openTindrel();
// The size of this worker's WebAssembly memory, for the page benchmark.
ready.then((api) => { self.tindrelMemory = api.memoryBytes; });
const state = { symbols: null, image: null, size: 0, decoders: new Map() };

function dropInputs() {
  for (const decoder of state.decoders.values()) decoder.delete();
  state.decoders.clear();
  state.symbols?.delete();
  state.image?.delete();
  state.symbols = state.image = null;
  state.size = 0;
}

// Walks for the map and for a code view's rows need no text: the library
// then skips rendering objects.
function decoderFor(api, generation, code = "hex", text = true) {
  if (!state.image) throw new api.TindrelError("no files are loaded");
  const key = `${generation} ${code}${text ? "" : " without text"}`;
  let decoder = state.decoders.get(key);
  if (!decoder) {
    decoder = new api.Decoder(state.symbols, state.image, generation);
    try {
      decoder.setText(text);
      decoder.setCode(code);
    } catch (error) {
      decoder.delete();
      throw error;
    }
    state.decoders.set(key, decoder);
  }
  return decoder;
}

const handlers = {
  // The range fields, read as the command line reads its arguments.
  range(api, { start, length }) {
    const first = api.readNumber(start, 16, "the start address");
    const range = length === null ? null : api.readNumber(length, 16, "the length");
    return { start: first.value, length: range ? range.value : null,
      warnings: [first.warning, range?.warning ?? ""].filter(Boolean) };
  },
  // The linker file, read as soon as it is chosen: the files before go,
  // whatever comes of it, so that nothing asked after lists them.
  symbols(api, { linker }) {
    dropInputs();
    state.symbols = api.loadSymbols(new Uint8Array(linker.bytes), linker.name);
    return {};
  },
  // The object file, with the linker file loaded before it.
  image(api, { image }) {
    const symbols = state.symbols;
    if (!symbols) throw new api.TindrelError("no linker file is loaded");
    state.symbols = null;
    dropInputs();
    state.symbols = symbols;
    state.image = api.loadImage(new Uint8Array(image.bytes), image.name);
    state.size = state.image.size();
    // An object file that the library also reads as a linker file is most
    // likely the linker file chosen twice: the page says so.
    let linkerLike = false;
    try {
      api.loadSymbols(new Uint8Array(image.bytes), image.name).delete();
      linkerLike = true;
    } catch {
      // Not a linker file: as it should be.
    }
    const list = symbols.list();
    return { size: state.size, names: list.names, lengths: list.lengths, addresses: list.addresses,
      version: api.version, linkerLike, transfer: [list.lengths.buffer, list.addresses.buffer] };
  },
  // A listing, of the range `fields` when given (the page's fields as text,
  // read as the command line reads them: the start, length and warnings
  // read come back with it).
  list(api, { generation, code, start, length, fields }, progress) {
    let warnings = [];
    if (fields) ({ start, length, warnings } = handlers.range(api, fields));
    const decoder = decoderFor(api, generation, code);
    const result = decoder.core.listing(start, length ?? -1, (reached) => progress(reached / state.size));
    if (result.error !== undefined) throw new api.TindrelError(result.error, result.address);
    // The bytes and where their lines begin and what they name (the bindings' line index).
    const { bytes, lines, at, labels } = result;
    const warning = result.laterPrologs ? api.laterPrologsWarning(generation) : "";
    return { bytes, lines, at, labels, warning, start, length, warnings, transfer: [bytes.buffer, lines.buffer, at.buffer, labels.buffer] };
  },
  map(api, { generation, code }, progress) {
    const kinds = decoderFor(api, generation, code, false).kinds(0, 0xffffffff, (reached) => progress(reached / state.size));
    return { ...kinds, transfer: [kinds.address.buffer, kinds.size.buffer, kinds.kind.buffer, kinds.labelled.buffer] };
  },
  // The instructions of a listing's code blocks, for its links.
  code(api, { generation, code, start, length }) {
    const rows = decoderFor(api, generation, code, false).core.codeRows(start, length ?? -1, null);
    if (rows.error !== undefined) throw new api.TindrelError(rows.error, rows.address);
    return { ...rows, transfer: [rows.address.buffer, rows.size.buffer, rows.target.buffer, rows.second.buffer] };
  },
  uses(api, { generation, code, address, start, length }) {
    return { hits: decoderFor(api, generation, code).references(address, start, length) };
  },
  // The entry at `address` and its first nibbles, for the nibble pane; `size`
  // given, the nibbles of an instruction of that size.
  entry(api, { generation, code, address, most, size = null }) {
    const entry = size === null ? decoderFor(api, generation, code, false).entry(address) :
      { address, size, end: address + size, kind: "instruction" };
    if (!entry) return { entry: null };
    return { entry, nibbles: state.image.nibbles(address, Math.min(entry.size, most)) };
  },
  // Lists a small image (the example's, `copies` times over) in one code
  // view, the files loaded apart from the reader's: WebAssembly runs a
  // function first in quickly made, slow code and compiles it well only
  // once it has run a while, so that a first long listing would otherwise
  // run slow code throughout.
  warm(api, { linker, image, copies, code }) {
    const bytes = new Uint8Array(image.byteLength * copies);
    for (let i = 0; i < copies; ++i) bytes.set(new Uint8Array(image), i * image.byteLength);
    const symbols = api.loadSymbols(new Uint8Array(linker));
    try {
      const loaded = api.loadImage(bytes);
      try {
        const decoder = new api.Decoder(symbols, loaded, 3);
        try {
          decoder.setCode(code);
          decoder.core.listing(0, 0xffffffff, null);
        } finally {
          decoder.delete();
        }
      } finally {
        loaded.delete();
      }
    } finally {
      symbols.delete();
    }
    return {};
  },
  disassemble(api, { generation, start, end }) {
    return { instructions: decoderFor(api, generation).disassemble(start, end) };
  },
};

self.onmessage = async ({ data }) => {
  const { id, op } = data;
  let api;
  try {
    api = await ready;
    const progress = (fraction) => self.postMessage({ id, progress: fraction });
    const { transfer = [], ...result } = handlers[op](api, data, progress);
    self.postMessage({ id, result }, transfer);
  } catch (error) {
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error),
      address: error?.address ?? null });
  }
};
