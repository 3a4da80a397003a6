// The explorer's worker: holds the loaded files and one decoder per
// generation, and answers the page's requests, so that the page stays
// responsive while a whole ROM is decoded.
const ready = openTindrel();
const state = { symbols: null, image: null, size: 0, decoders: new Map() };

function dropInputs() {
  for (const decoder of state.decoders.values()) decoder.delete();
  state.decoders.clear();
  state.symbols?.delete();
  state.image?.delete();
  state.symbols = state.image = null;
  state.size = 0;
}

function decoderFor(api, generation) {
  if (!state.image) throw new api.TindrelError("no files are loaded");
  let decoder = state.decoders.get(generation);
  if (!decoder) {
    decoder = new api.Decoder(state.symbols, state.image, generation);
    state.decoders.set(generation, decoder);
  }
  return decoder;
}

// Where each line of the listing begins, and one more: the end. The LF that
// ends the listing ends its last line; no empty line follows it.
function lineStarts(bytes) {
  const ends = bytes.length > 0 && bytes[bytes.length - 1] === 10 ? bytes.length - 1 : bytes.length;
  let count = 1;
  for (let i = 0; i < ends; ++i) if (bytes[i] === 10) ++count;
  const starts = new Uint32Array(count + 1);
  let line = 1;
  for (let i = 0; i < ends; ++i) if (bytes[i] === 10) starts[line++] = i + 1;
  starts[count] = ends + 1;
  return starts;
}

const handlers = {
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
    const bytes = decoder.listing(start, length, (reached) => progress(reached / state.size));
    return { bytes, lines: lineStarts(bytes), transfer: [bytes.buffer] };
  },
  map(api, { generation }) {
    const kinds = decoderFor(api, generation).kinds(0, state.size);
    return { ...kinds, transfer: [kinds.address.buffer, kinds.size.buffer, kinds.kind.buffer] };
  },
  uses(api, { generation, address, start, end }) {
    return { uses: decoderFor(api, generation).references(address, start, end) };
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
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
