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

  // Ranges, as in C++ and Python: `start` and a length in nibbles; no length
  // (null) is one object, a top-level secondary with its body and ";".
  class Decoder {
    // The decoder refers to its Symbols and Image, which must outlive it. A
    // decoder that cannot work (a bad generation) throws the library's reason.
    constructor(symbols, image, generation) {
      this.core = new core.Decoder(symbols, image, generation);
      try {
        unwrap(this.core.status());
      } catch (error) {
        this.core.delete();
        throw error;
      }
    }
    // Whether decode and walks render text (on by default).
    setText(render) {
      this.core.setText(render);
    }
    decode(address) {
      return unwrap(this.core.decode(address)).object;
    }
    // The command line's bytes. `progress` hears of the address reached now
    // and then.
    listing(start, length = null, progress = null) {
      return unwrap(this.core.listing(start, length ?? -1, progress)).bytes;
    }
    // The listing's entries, each {address, label, level, object}, lazily.
    *walk(start, length = null, batch = 256) {
      const walk = this.core.walk(start, length ?? -1);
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
    // Where used: [{entry, address, kind, text, role}], role "use" (a
    // pointer to `target`) or "definition" (the object standing there).
    references(target, start = 0, length = 0xffffffff) {
      return unwrap(this.core.references(target, start, length ?? -1)).hits;
    }
    // The entry a listing from `address` begins with: {address, size, end,
    // kind}, or null when none begins there.
    entry(address) {
      const found = unwrap(this.core.entry(address));
      return found.size === undefined ? null : found;
    }
    // Each entry's address, size and kind over the range, for a map.
    kinds(start = 0, length = 0xffffffff, progress = null) {
      return unwrap(this.core.kinds(start, length ?? -1, progress));
    }
    delete() {
      this.core.delete();
    }
  }

  return {
    TindrelError,
    Decoder,
    version: core.version(),
    // Bytes of WebAssembly memory the library holds now.
    memoryBytes: () => core.HEAP8.buffer.byteLength,
    loadSymbols: (bytes, name = "") => unwrap(core.loadSymbols(bytes, name)).symbols,
    loadImage: (bytes, name = "") => unwrap(core.loadImage(bytes, name)).image,
    // A number argument as the command line reads it: {value, warning}, the
    // warning ("" when none) as it words it for `what` ("the length").
    readNumber: (text, base = 16, what = "the number") => core.readNumber(text, base, what),
  };
}
