// The library's JavaScript face, inside the explorer's worker: the names of
// the C++ library (loadSymbols, loadImage, Decoder with decode, listing,
// walk, references) over its WebAssembly build. Bytes are Uint8Arrays; names
// and texts are strings of Latin-1 characters, one a byte. A failure throws a
// TindrelError whose message is the command line's reason.

class TindrelError extends Error {
  constructor(message, address) {
    super(message);
    this.name = "TindrelError";
    this.address = address ?? null;
  }
}

async function openTindrel() {
  const core = await createTindrel();
  const unwrap = (result) => {
    if (result.error !== undefined) throw new TindrelError(result.error, result.address);
    return result;
  };

  class Decoder {
    // The decoder refers to its Symbols and Image, which must outlive it.
    constructor(symbols, image, generation) {
      this.symbols = symbols;
      this.size = image.size();
      this.core = new core.Decoder(symbols, image, generation);
    }
    decode(address) {
      return unwrap(this.core.decode(address)).object;
    }
    // The command line's bytes; without a length, one object. `progress`
    // hears of the address reached now and then.
    listing(start, length = null, progress = null) {
      return unwrap(this.core.listing(start, length ?? -1, progress)).bytes;
    }
    // The listing's entries, each {address, label, level, object}, lazily.
    *walk(start, end = 0xffffffff, batch = 256) {
      const walk = this.core.walk(start, end);
      try {
        for (;;) {
          const result = walk.next(batch);
          yield* result.entries;
          unwrap(result);
          if (result.done) return;
        }
      } finally {
        walk.delete();
      }
    }
    // The hits on `target` in the range: [{entry, address, kind, text, use}],
    // each a use (a pointer to it) or its definition (the object there).
    references(target, start = 0, end = 0xffffffff) {
      return unwrap(this.core.references(target, start, end)).hits;
    }
    // The entry a listing from `address` begins with: {address, size, kind},
    // or null past the last object.
    entry(address) {
      const found = unwrap(this.core.entry(address));
      return found.size === undefined ? null : found;
    }
    // Each entry's address, size and kind over the range, for a map.
    kinds(start = 0, end = 0xffffffff, progress = null) {
      return unwrap(this.core.kinds(start, end, progress));
    }
    delete() {
      this.core.delete();
    }
  }

  return {
    TindrelError,
    Decoder,
    version: core.version(),
    loadSymbols: (bytes, name = "") => unwrap(core.loadSymbols(bytes, name)).symbols,
    loadImage: (bytes, name = "") => unwrap(core.loadImage(bytes, name)).image,
  };
}
