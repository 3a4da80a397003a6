// The explorer's worker: holds the loaded files and one decoder per
// generation, and answers the page's requests, so that the page stays
// responsive while a whole ROM is decoded. The page runs two of them (one
// for listings, one for walks over the image) and ends one to cancel it.
const ready = openTindrel();
// The size of this worker's WebAssembly memory, for the page benchmark.
ready.then((api) => { self.tindrelMemory = api.memoryBytes; });
const state = { symbols: null, image: null, size: 0, decoders: new Map() };
// Walks for the map need no text: the library then skips rendering.
const NONE = 0xffffffff;

function dropInputs() {
  for (const decoder of state.decoders.values()) decoder.delete();
  state.decoders.clear();
  state.symbols?.delete();
  state.image?.delete();
  state.symbols = state.image = null;
  state.size = 0;
}

function decoderFor(api, generation, text = true) {
  if (!state.image) throw new api.TindrelError("no files are loaded");
  const key = `${generation}${text ? "" : " without text"}`;
  let decoder = state.decoders.get(key);
  if (!decoder) {
    decoder = new api.Decoder(state.symbols, state.image, generation);
    decoder.setText(text);
    state.decoders.set(key, decoder);
  }
  return decoder;
}

// The value of a hexadecimal digit's byte (upper case, as the listing
// writes them), else -1.
const DIGIT = new Int8Array(256).fill(-1);
for (let i = 0; i < 16; ++i) DIGIT["0123456789ABCDEF".charCodeAt(i)] = i;

// Where each line of the listing begins, and one more: the end; and the
// address each line names: an object line ("ADDR NNNNN  text") or a label
// line ("ADDR =NAME"), NONE for the rest. The LF that ends the listing ends
// its last line; no empty line follows it.
function lineIndex(bytes) {
  const ends = bytes.length > 0 && bytes[bytes.length - 1] === 10 ? bytes.length - 1 : bytes.length;
  let count = 1;
  for (let i = 0; i < ends; ++i) if (bytes[i] === 10) ++count;
  const starts = new Uint32Array(count + 1);
  const at = new Uint32Array(count).fill(NONE);
  const labels = new Uint8Array(count);
  let line = 0;
  for (let from = 0; line < count; ++line) {
    starts[line] = from;
    // Most lines go on an object's nibbles and begin with a blank.
    if (bytes[from] !== 32) {
      let digits = 0;
      let value = 0;
      let d;
      while (digits < 9 && (d = DIGIT[bytes[from + digits]]) >= 0) {
        value = value * 16 + d;
        ++digits;
      }
      const p = from + digits;
      if (digits >= 5 && digits <= 8 && bytes[p] === 32) {
        if (bytes[p + 1] === 61) {
          at[line] = value;
          labels[line] = 1;
        } else if (bytes[p + 6] === 32 && bytes[p + 7] === 32 && DIGIT[bytes[p + 1]] >= 0 &&
                   DIGIT[bytes[p + 2]] >= 0 && DIGIT[bytes[p + 3]] >= 0 && DIGIT[bytes[p + 4]] >= 0 &&
                   DIGIT[bytes[p + 5]] >= 0) {
          at[line] = value;
        }
      }
    }
    let next = from;
    while (next < ends && bytes[next] !== 10) ++next;
    from = next + 1;
  }
  starts[count] = ends + 1;
  return { lines: starts, at, labels };
}

const handlers = {
  // The range fields, read as the command line reads its arguments.
  range(api, { start, length }) {
    const first = api.readNumber(start, 16, "the start address");
    const range = length === null ? null : api.readNumber(length, 16, "the length");
    return { start: first.value, length: range ? range.value : null,
      warnings: [first.warning, range?.warning ?? ""].filter(Boolean) };
  },
  load(api, { linker, image }) {
    const symbols = api.loadSymbols(new Uint8Array(linker.bytes), linker.name);
    let loaded;
    try {
      loaded = api.loadImage(new Uint8Array(image.bytes), image.name);
    } catch (error) {
      symbols.delete();
      throw error;
    }
    dropInputs();
    state.symbols = symbols;
    state.image = loaded;
    state.size = loaded.size();
    const list = symbols.list();
    return { size: state.size, names: list.names, addresses: list.addresses, version: api.version };
  },
  list(api, { generation, start, length }, progress) {
    const decoder = decoderFor(api, generation);
    const result = decoder.core.listing(start, length ?? -1, (reached) => progress(reached / state.size));
    if (result.error !== undefined) throw new api.TindrelError(result.error, result.address);
    const { bytes, laterPrologs } = result;
    const index = lineIndex(bytes);
    return { bytes, ...index, laterPrologs, transfer: [bytes.buffer, index.lines.buffer, index.at.buffer, index.labels.buffer] };
  },
  map(api, { generation }, progress) {
    const kinds = decoderFor(api, generation, false).kinds(0, 0xffffffff, (reached) => progress(reached / state.size));
    return { ...kinds, transfer: [kinds.address.buffer, kinds.size.buffer, kinds.kind.buffer, kinds.labelled.buffer] };
  },
  uses(api, { generation, address, start, length }) {
    return { hits: decoderFor(api, generation).references(address, start, length) };
  },
  // The entry at `address` and its first nibbles, for the nibble pane.
  entry(api, { generation, address, most }) {
    const entry = decoderFor(api, generation, false).entry(address);
    if (!entry) return { entry: null };
    return { entry, nibbles: state.image.nibbles(address, Math.min(entry.size, most)) };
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
