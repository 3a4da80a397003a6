// The library for JavaScript (embind), used by the explorer's worker through
// web/src/tindrel.js. Bytes cross as Uint8Array; names and texts as strings
// of Latin-1 characters, one a byte; a failure as {error: reason}.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tindrel/tindrel.h"

namespace {

using emscripten::val;

// Latin-1 bytes as the UTF-8 that embind turns into the same characters.
std::string utf8_of(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

val text_of(std::string_view bytes) {
  return val(utf8_of(bytes));
}

std::vector<std::byte> bytes_of(const val& array) {
  const auto length = array["length"].as<std::size_t>();
  std::vector<std::byte> bytes(length);
  val(emscripten::typed_memory_view(length, reinterpret_cast<std::uint8_t*>(bytes.data())))
      .call<void>("set", array);
  return bytes;
}

val copy_out(std::string_view bytes) {
  const val view = val(emscripten::typed_memory_view(
      bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data())));
  return val::global("Uint8Array").new_(view);
}

val failure(const tindrel::Status& status) {
  val out = val::object();
  out.set("error", text_of(status.message()));
  out.set("address", status.address() ? val(*status.address()) : val::null());
  return out;
}

val object_of(const tindrel::Object& object) {
  val out = val::object();
  out.set("address", object.address());
  out.set("size", object.size());
  out.set("end", object.end());
  out.set("kind", std::string(object.kind()));
  out.set("text", text_of(object.text()));
  out.set("failed", object.failed());
  out.set("wraps", object.wraps());
  out.set("name", object.name() ? text_of(*object.name()) : val::null());
  out.set("target", object.target() ? val(*object.target()) : val::null());
  val children = val::array();
  for (const tindrel::Object& child : object.children())
    children.call<void>("push", object_of(child));
  out.set("children", children);
  return out;
}

// Loads one input from bytes: {key: handle} or {error}.
template <typename Handle, typename Load>
val load_js(const val& bytes, const std::string& name, const char* key, Load load) {
  Handle loaded;
  const tindrel::Status status = load(bytes_of(bytes), loaded, name);
  if (!status.ok()) return failure(status);
  val out = val::object();
  out.set(key, loaded);
  return out;
}

val load_symbols_js(const val& bytes, const std::string& name) {
  return load_js<tindrel::Symbols>(bytes, name, "symbols", [](auto data, auto& out, auto& label) {
    return tindrel::load_symbols_bytes(data, out, label);
  });
}

val load_image_js(const val& bytes, const std::string& name) {
  return load_js<tindrel::Image>(bytes, name, "image", [](auto data, auto& out, auto& label) {
    return tindrel::load_image_bytes(data, out, label);
  });
}

// Every record: {names: [...], addresses: Uint32Array}, in file order.
val symbol_list(const tindrel::Symbols& symbols) {
  val names = val::array();
  std::vector<std::uint32_t> addresses(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const tindrel::Symbol symbol = symbols.at(i);
    names.call<void>("push", text_of(symbol.name));
    addresses[i] = symbol.address;
  }
  val out = val::object();
  out.set("names", names);
  out.set("addresses",
          val::global("Uint32Array")
              .new_(val(emscripten::typed_memory_view(addresses.size(), addresses.data()))));
  return out;
}

val name_at(const tindrel::Symbols& symbols, std::uint32_t address) {
  const auto name = symbols.name_at(address);
  return name ? text_of(*name) : val::null();
}

std::uint32_t image_size(const tindrel::Image& image) {
  return image.size();
}

tindrel::Decoder* make_decoder(const tindrel::Symbols& symbols, const tindrel::Image& image,
                               int generation) {
  return new tindrel::Decoder(symbols, image, generation);
}

// Whether the decoder can work: {} or {error}.
val decoder_status(const tindrel::Decoder& decoder) {
  return decoder.status().ok() ? val::object() : failure(decoder.status());
}

// A length from JavaScript: a negative one is none (one object).
std::optional<std::uint32_t> length_of(double length) {
  if (length < 0) return std::nullopt;
  return static_cast<std::uint32_t>(length);
}

// The listing's bytes, or {error}; `progress`, when a function, hears of the
// address reached now and then. A negative length lists one object.
val listing(tindrel::Decoder& decoder, std::uint32_t start, double length, val progress) {
  const std::optional<std::uint32_t> range = length_of(length);
  if (progress.typeOf().as<std::string>() == "function") {
    decoder.set_progress([&progress](std::uint32_t reached) { progress(reached); });
  }
  val out = val::object();
  const tindrel::Status status = decoder.write_listing(
      start, range, [&out](std::string_view bytes) { out.set("bytes", copy_out(bytes)); });
  decoder.set_progress({});
  if (!status.ok()) return failure(status);
  out.set("laterPrologs", decoder.met_later_prologs());
  return out;
}

val decode(tindrel::Decoder& decoder, std::uint32_t address) {
  tindrel::Object object;
  const tindrel::Status status = decoder.decode(address, object);
  if (!status.ok()) return failure(status);
  val out = val::object();
  out.set("object", object_of(object));
  return out;
}

// Up to `count` entries of a walk, as trees: {entries: [...], done, error?}.
val walk_next(tindrel::Walk& walk, int count) {
  val entries = val::array();
  tindrel::Entry entry;
  bool more = true;
  for (int i = 0; i < count && (more = walk.next(entry)); ++i) {
    val item = val::object();
    item.set("address", entry.address);
    item.set("label", entry.label ? text_of(*entry.label) : val::null());
    item.set("level", entry.level);
    item.set("object", object_of(entry.object));
    entries.call<void>("push", item);
  }
  val out = walk.status().ok() ? val::object() : failure(walk.status());
  out.set("entries", entries);
  out.set("done", !more);
  return out;
}

tindrel::Walk* start_walk(const tindrel::Decoder& decoder, std::uint32_t start, double length) {
  return new tindrel::Walk(decoder.walk(start, length_of(length)));
}

// The entry the listing from `address` begins with: {address, size, end,
// kind}, or {} when none begins there.
val entry_at(const tindrel::Decoder& decoder, std::uint32_t address) {
  tindrel::Walk walk = decoder.walk(address, 1);
  tindrel::Entry entry;
  if (!walk.next(entry)) return walk.status().ok() ? val::object() : failure(walk.status());
  val out = val::object();
  out.set("address", entry.address);
  out.set("size", entry.object.size());
  out.set("end", entry.object.end());
  out.set("kind", std::string(entry.object.kind()));
  return out;
}

// The library's where-used hits of `target` in the range's entries:
// [{entry, address, kind, text, role}], role "use" or "definition".
val references(tindrel::Decoder& decoder, std::uint32_t target, std::uint32_t start,
               double length) {
  val hits = val::array();
  const tindrel::Status status =
      decoder.references(target, start, length_of(length), [&](const tindrel::Reference& hit) {
        val out = val::object();
        out.set("entry", hit.entry->address);
        // A code row of a code view holds no object: its instruction speaks.
        const bool code = hit.object.subtree_size() == 0;
        out.set("address", code ? hit.entry->address : hit.object.address());
        out.set("kind", code ? std::string(tindrel::to_string(hit.entry->row))
                             : std::string(hit.object.kind()));
        out.set("text",
                text_of(code ? std::string_view(hit.entry->instruction.text) : hit.object.text()));
        out.set("role", std::string(tindrel::to_string(hit.role)));
        hits.call<void>("push", out);
        return true;
      });
  if (!status.ok()) return failure(status);
  val out = val::object();
  out.set("hits", hits);
  return out;
}

// `count` nibbles from `start` on, as hexadecimal digits, cut at the image's end.
std::string image_nibbles(const tindrel::Image& image, std::uint32_t start, std::uint32_t count) {
  const auto nibbles = image.nibbles();
  std::string out;
  if (start >= nibbles.size()) return out;
  const std::size_t end = start + std::min<std::size_t>(count, nibbles.size() - start);
  out.reserve(end - start);
  for (std::size_t i = start; i < end; ++i) out.push_back("0123456789ABCDEF"[nibbles[i] & 15]);
  return out;
}

// The shape of the image for its map: each listing entry's address, size and
// kind (an index into `kinds`, the library's kind names) over the range; and
// the entries under a label: their indexes (`labelled`) and labels.
val kinds_of(const tindrel::Decoder& decoder, std::uint32_t start, double length, val progress) {
  std::vector<std::uint32_t> addresses;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint8_t> kinds;
  std::vector<std::uint32_t> labelled;
  val labels = val::array();
  tindrel::Walk walk = decoder.walk(start, length_of(length));
  tindrel::Entry entry;
  const bool tell = progress.typeOf().as<std::string>() == "function";
  for (std::uint32_t count = 1; walk.next(entry); ++count) {
    addresses.push_back(entry.address);
    sizes.push_back(entry.object.size());
    kinds.push_back(static_cast<std::uint8_t>(entry.object.kind_id()));
    if (entry.label) {
      labelled.push_back(count - 1);
      labels.call<void>("push", text_of(*entry.label));
    }
    if (tell && count % 16384 == 0) progress(entry.address);
  }
  if (!walk.status().ok()) return failure(walk.status());
  const auto typed = [](const char* type, auto& values) {
    return val::global(type).new_(val(emscripten::typed_memory_view(values.size(), values.data())));
  };
  val out = val::object();
  out.set("address", typed("Uint32Array", addresses));
  out.set("size", typed("Uint32Array", sizes));
  out.set("kind", typed("Uint8Array", kinds));
  out.set("labelled", typed("Uint32Array", labelled));
  out.set("labels", labels);
  val kind_names = val::array();
  for (std::size_t kind = 0; kind < tindrel::kKindCount; ++kind) {
    kind_names.call<void>("push",
                          std::string(tindrel::kind_name(static_cast<tindrel::Kind>(kind))));
  }
  out.set("kinds", kind_names);
  return out;
}

// A number field read as the command line reads its argument `what`
// ("the start address"): {value, warning}, the warning empty when none.
val read_number_js(const std::string& text, int base, const std::string& what) {
  const auto number_base =
      base == 10 ? tindrel::NumberBase::kDecimal : tindrel::NumberBase::kHexadecimal;
  const tindrel::Number number = tindrel::read_number(text, number_base);
  val out = val::object();
  out.set("value", static_cast<double>(number.value));
  out.set("warning", text_of(tindrel::number_warning(what, text, number_base, number)));
  return out;
}

}  // namespace

EMSCRIPTEN_BINDINGS(tindrel) {
  using emscripten::allow_raw_pointers;
  emscripten::class_<tindrel::Symbols>("Symbols")
      .function("size", emscripten::optional_override(
                            [](const tindrel::Symbols& symbols) { return symbols.size(); }))
      .function("nameAt", &name_at)
      .function("list", &symbol_list);
  emscripten::class_<tindrel::Image>("Image")
      .function("size", &image_size)
      .function("nibbles", &image_nibbles);
  emscripten::class_<tindrel::Decoder>("Decoder")
      .constructor(&make_decoder, allow_raw_pointers())
      .function("status", &decoder_status)
      .function("setText",
                emscripten::optional_override(
                    [](tindrel::Decoder& decoder, bool render) { decoder.set_text(render); }))
      .function("listing", &listing)
      .function("decode", &decode)
      .function("references", &references)
      .function("entry", &entry_at)
      .function("kinds", &kinds_of)
      .function("walk", &start_walk, allow_raw_pointers());
  emscripten::class_<tindrel::Walk>("Walk").function("next", &walk_next);
  emscripten::function("loadSymbols", &load_symbols_js);
  emscripten::function("loadImage", &load_image_js);
  emscripten::function("readNumber", &read_number_js);
  emscripten::function(
      "version", emscripten::optional_override([] { return std::string(tindrel::version()); }));
}
