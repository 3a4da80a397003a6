// The library for JavaScript (embind), used by the explorer's worker through
// web/src/tindrel.js. Bytes cross as Uint8Array; names and texts as strings
// of Latin-1 characters, one a byte; a failure as {error: reason}.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

val instruction_of(const tindrel::Instruction& instruction) {
  val out = val::object();
  out.set("address", instruction.address);
  out.set("size", instruction.size);
  out.set("text", text_of(instruction.text));
  out.set("target", instruction.target ? val(*instruction.target) : val::null());
  out.set("flow", std::string(tindrel::to_string(instruction.flow)));
  return out;
}

template <typename T>
val typed_array(const char* type, std::vector<T>& values) {
  return val::global(type).new_(val(emscripten::typed_memory_view(values.size(), values.data())));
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

// Every record, in file order: {names, lengths, addresses}, the names one
// after the other in one string, each `lengths[i]` characters long (one
// string crosses to JavaScript far faster than a name at a time).
val symbol_list(const tindrel::Symbols& symbols) {
  std::string names;
  std::vector<std::uint32_t> lengths(symbols.size());
  std::vector<std::uint32_t> addresses(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const tindrel::Symbol symbol = symbols.at(i);
    names.append(symbol.name);
    lengths[i] = static_cast<std::uint32_t>(symbol.name.size());
    addresses[i] = symbol.address;
  }
  val out = val::object();
  out.set("names", text_of(names));
  out.set("lengths", typed_array("Uint32Array", lengths));
  out.set("addresses", typed_array("Uint32Array", addresses));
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

// Where each line of the listing begins, and one more: the end; and the
// address each line names: an object line ("ADDR NNNNN  text", an
// instruction's nibble column cut short and filled with blanks) or a label
// line ("ADDR =NAME", `labels` 1), 0xFFFFFFFF for the rest. The LF that ends
// the listing ends its last line; no empty line follows it. Done here, over
// the listing where the library wrote it, as the page needs it at once.
struct LineIndex {
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> at;
  std::vector<std::uint8_t> labels;
};

// The value of a hexadecimal digit's byte (upper case, as the listing
// writes them), else -1.
constexpr auto kDigits = [] {
  std::array<std::int8_t, 256> digits{};
  digits.fill(-1);
  for (std::size_t i = 0; i < 10; ++i) digits['0' + i] = static_cast<std::int8_t>(i);
  for (std::size_t i = 0; i < 6; ++i) digits['A' + i] = static_cast<std::int8_t>(10 + i);
  return digits;
}();

// What the line at `from` names, reading its bytes through `byte`: its
// address, and whether it is a label line.
template <typename Byte>
void line_address(std::size_t from, const Byte& byte, std::uint32_t& at, std::uint8_t& label) {
  const auto digit = [&](std::size_t i) { return kDigits[static_cast<unsigned char>(byte(i))]; };
  std::size_t digits = 0;
  std::uint32_t value = 0;
  int d = 0;
  while (digits < 9 && (d = digit(from + digits)) >= 0) {
    value = value * 16 + static_cast<std::uint32_t>(d);
    ++digits;
  }
  const std::size_t p = from + digits;
  if (digits < 5 || digits > 8 || byte(p) != ' ') return;
  if (byte(p + 1) == '=') {
    at = value;
    label = 1;
  } else if (byte(p + 6) == ' ' && byte(p + 7) == ' ' && digit(p + 1) >= 0) {
    // A newline anywhere in p + 1 to p + 7 fails one of these tests.
    std::size_t k = 2;
    while (k <= 5 && digit(p + k) >= 0) ++k;
    while (k <= 5 && byte(p + k) == ' ') ++k;
    if (k == 6) at = value;
  }
}

LineIndex line_index(std::string_view bytes) {
  LineIndex index;
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  const std::size_t ends = size > 0 && bytes.back() == '\n' ? size - 1 : size;
  const std::size_t guess = ends / 24 + 2;
  index.starts.reserve(guess + 1);
  index.at.reserve(guess);
  index.labels.reserve(guess);
  const auto direct = [data](std::size_t i) { return data[i]; };
  // Past the end reads as a NUL, which no test takes.
  const auto checked = [data, size](std::size_t i) { return i < size ? data[i] : '\0'; };
  std::size_t from = 0;
  for (;;) {
    index.starts.push_back(static_cast<std::uint32_t>(from));
    std::uint32_t at = 0xFFFFFFFFu;
    std::uint8_t label = 0;
    // Most lines go on an object's nibbles and begin with a blank.
    if (from < size && data[from] != ' ') {
      if (from + 18 <= size) {
        line_address(from, direct, at, label);
      } else {
        line_address(from, checked, at, label);
      }
    }
    index.at.push_back(at);
    index.labels.push_back(label);
    const void* const next = from < ends ? std::memchr(data + from, '\n', ends - from) : nullptr;
    if (next == nullptr) break;
    from = static_cast<std::size_t>(static_cast<const char*>(next) - data) + 1;
  }
  index.starts.push_back(static_cast<std::uint32_t>(ends + 1));
  return index;
}

// The listing's bytes and their line index (`lines`, `at`, `labels`), or
// {error}; `progress`, when a function, hears of the address reached now
// and then. A negative length lists one object.
val listing(tindrel::Decoder& decoder, std::uint32_t start, double length, val progress) {
  const std::optional<std::uint32_t> range = length_of(length);
  if (progress.typeOf().as<std::string>() == "function") {
    decoder.set_progress([&progress](std::uint32_t reached) { progress(reached); });
  }
  val out = val::object();
  const tindrel::Status status =
      decoder.write_listing(start, range, [&out](std::string_view bytes) {
        LineIndex index = line_index(bytes);
        out.set("bytes", copy_out(bytes));
        out.set("lines", typed_array("Uint32Array", index.starts));
        out.set("at", typed_array("Uint32Array", index.at));
        out.set("labels", typed_array("Uint8Array", index.labels));
      });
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
    item.set("row", std::string(tindrel::to_string(entry.row)));
    item.set("object", entry.row == tindrel::Row::kObject ? object_of(entry.object) : val::null());
    item.set("instruction", entry.row == tindrel::Row::kInstruction
                                ? instruction_of(entry.instruction)
                                : val::null());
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
// kind}, or {} when none begins there. In a code view a code block is one
// entry, from its opening row to its close, of the opening row's kind
// ("code-object", "primitive-code", "reached-code").
val entry_at(const tindrel::Decoder& decoder, std::uint32_t address) {
  tindrel::Walk walk = decoder.walk(address, 1);
  tindrel::Entry entry;
  if (!walk.next(entry)) return walk.status().ok() ? val::object() : failure(walk.status());
  val out = val::object();
  out.set("address", entry.address);
  if (entry.row == tindrel::Row::kObject) {
    out.set("size", entry.object.size());
    out.set("end", entry.object.end());
    out.set("kind", std::string(entry.object.kind()));
    return out;
  }
  const tindrel::Row opening = entry.row;
  const std::uint32_t first = entry.address;
  while (entry.row != tindrel::Row::kEndCode && walk.next(entry)) {
  }
  if (!walk.status().ok()) return failure(walk.status());
  out.set("size", entry.address > first ? entry.address - first : 0);
  out.set("end", entry.address);
  out.set("kind", std::string(tindrel::to_string(opening)));
  return out;
}

// The instructions of the range's code blocks in the decoder's code view,
// for the listing's links: {address, size, target (0xFFFFFFFF for none),
// second (1 when the target is in the second statement, after GOYES)}, as
// typed arrays in listing order.
val code_rows(const tindrel::Decoder& decoder, std::uint32_t start, double length, val progress) {
  std::vector<std::uint32_t> addresses;
  std::vector<std::uint8_t> sizes;
  std::vector<std::uint32_t> targets;
  std::vector<std::uint8_t> second;
  tindrel::Walk walk = decoder.walk(start, length_of(length));
  tindrel::Entry entry;
  const bool tell = progress.typeOf().as<std::string>() == "function";
  for (std::uint32_t count = 1; walk.next(entry); ++count) {
    if (tell && count % 16384 == 0) progress(entry.address);
    if (entry.row != tindrel::Row::kInstruction) continue;
    const tindrel::Instruction& instruction = entry.instruction;
    addresses.push_back(instruction.address);
    sizes.push_back(static_cast<std::uint8_t>(std::min<std::uint32_t>(instruction.size, 255)));
    targets.push_back(instruction.target.value_or(0xFFFFFFFFu));
    second.push_back(instruction.text.find('\n') != std::string::npos ? 1 : 0);
  }
  if (!walk.status().ok()) return failure(walk.status());
  val out = val::object();
  out.set("address", typed_array("Uint32Array", addresses));
  out.set("size", typed_array("Uint8Array", sizes));
  out.set("target", typed_array("Uint32Array", targets));
  out.set("second", typed_array("Uint8Array", second));
  return out;
}

// The library's linear sweep from `start` to `end`, as columns that
// web/src/tindrel.js turns into {address, size, text, target, flow}: texts
// one after the other in `text`, each `length` characters long; `flow` an
// index into `flows`, the library's names.
val disassemble_js(const tindrel::Decoder& decoder, double start, double end) {
  if (!(start >= 0 && start <= 0xFFFFFFFF && end >= 0 && end <= 0xFFFFFFFF)) {
    return failure(tindrel::Status(tindrel::StatusCode::kInvalidArgument,
                                   "start and end must be addresses from 0 to FFFFFFFF"));
  }
  std::vector<std::uint32_t> addresses;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> lengths;
  std::vector<std::uint32_t> targets;
  std::vector<std::uint8_t> has_target;
  std::vector<std::uint8_t> flows;
  std::string text;
  const tindrel::Status status =
      decoder.disassemble(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end),
                          [&](const tindrel::Instruction& instruction) {
                            addresses.push_back(instruction.address);
                            sizes.push_back(instruction.size);
                            lengths.push_back(static_cast<std::uint32_t>(instruction.text.size()));
                            text.append(instruction.text);
                            targets.push_back(instruction.target.value_or(0));
                            has_target.push_back(instruction.target ? 1 : 0);
                            flows.push_back(static_cast<std::uint8_t>(instruction.flow));
                            return true;
                          });
  if (!status.ok()) return failure(status);
  val out = val::object();
  out.set("address", typed_array("Uint32Array", addresses));
  out.set("size", typed_array("Uint32Array", sizes));
  out.set("length", typed_array("Uint32Array", lengths));
  out.set("text", text_of(text));
  out.set("target", typed_array("Uint32Array", targets));
  out.set("hasTarget", typed_array("Uint8Array", has_target));
  out.set("flow", typed_array("Uint8Array", flows));
  val names = val::array();
  for (int flow = 0; flow <= static_cast<int>(tindrel::Flow::kStop); ++flow) {
    names.call<void>("push", std::string(tindrel::to_string(static_cast<tindrel::Flow>(flow))));
  }
  out.set("flows", names);
  return out;
}

// The code view named as the library names them ("hex", "asm", "flow"):
// {} or {error}.
val set_code(tindrel::Decoder& decoder, const std::string& name) {
  constexpr tindrel::CodeView kViews[] = {tindrel::CodeView::kHex, tindrel::CodeView::kAsm,
                                          tindrel::CodeView::kFlow};
  std::string names;
  for (std::size_t i = 0; i < std::size(kViews); ++i) {
    if (name == tindrel::to_string(kViews[i])) {
      decoder.set_code(kViews[i]);
      return val::object();
    }
    names += i == 0 ? "" : i + 1 == std::size(kViews) ? " or " : ", ";
    names += tindrel::to_string(kViews[i]);
  }
  return failure(tindrel::Status(
      tindrel::StatusCode::kInvalidArgument,
      "the code view must be " + names + ", not \"" + tindrel::escape_for_message(name) + "\""));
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
// kind (an index into `kinds`: the library's kind names, then its names of
// the code rows, "code-object", "primitive-code", "reached-code" and
// "instruction") over the range; and the entries under a label: their
// indexes (`labelled`) and labels. A code block's opening row covers the
// nibbles before its first instruction; its close is no entry.
val kinds_of(const tindrel::Decoder& decoder, std::uint32_t start, double length, val progress) {
  std::vector<std::uint32_t> addresses;
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint8_t> kinds;
  std::vector<std::uint32_t> labelled;
  val labels = val::array();
  tindrel::Walk walk = decoder.walk(start, length_of(length));
  tindrel::Entry entry;
  const bool tell = progress.typeOf().as<std::string>() == "function";
  constexpr tindrel::Row kCodeRows[] = {tindrel::Row::kCodeObject, tindrel::Row::kPrimitiveCode,
                                        tindrel::Row::kReachedCode, tindrel::Row::kInstruction};
  const auto row_kind = [&](tindrel::Row row) {
    for (std::size_t i = 0; i < std::size(kCodeRows); ++i) {
      if (kCodeRows[i] == row) return static_cast<std::uint8_t>(tindrel::kKindCount + i);
    }
    return std::uint8_t{0};
  };
  // The opening row waiting for the address that ends it.
  std::optional<std::size_t> opening;
  for (std::uint32_t count = 1; walk.next(entry); ++count) {
    if (tell && count % 16384 == 0) progress(entry.address);
    if (opening) {
      if (entry.address > addresses[*opening])
        sizes[*opening] = entry.address - addresses[*opening];
      opening.reset();
    }
    if (entry.row == tindrel::Row::kEndCode) continue;
    addresses.push_back(entry.address);
    if (entry.row == tindrel::Row::kObject) {
      sizes.push_back(entry.object.size());
      kinds.push_back(static_cast<std::uint8_t>(entry.object.kind_id()));
    } else {
      sizes.push_back(entry.row == tindrel::Row::kInstruction ? entry.instruction.size : 0);
      kinds.push_back(row_kind(entry.row));
      if (entry.row != tindrel::Row::kInstruction) opening = addresses.size() - 1;
    }
    if (entry.label) {
      labelled.push_back(static_cast<std::uint32_t>(addresses.size() - 1));
      labels.call<void>("push", text_of(*entry.label));
    }
  }
  if (!walk.status().ok()) return failure(walk.status());
  val out = val::object();
  out.set("address", typed_array("Uint32Array", addresses));
  out.set("size", typed_array("Uint32Array", sizes));
  out.set("kind", typed_array("Uint8Array", kinds));
  out.set("labelled", typed_array("Uint32Array", labelled));
  out.set("labels", labels);
  val kind_names = val::array();
  for (std::size_t kind = 0; kind < tindrel::kKindCount; ++kind) {
    kind_names.call<void>("push",
                          std::string(tindrel::kind_name(static_cast<tindrel::Kind>(kind))));
  }
  for (const tindrel::Row row : kCodeRows) {
    kind_names.call<void>("push", std::string(tindrel::to_string(row)));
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
      .function("setCode", &set_code)
      .function("listing", &listing)
      .function("disassemble", &disassemble_js)
      .function("codeRows", &code_rows)
      .function("decode", &decode)
      .function("references", &references)
      .function("entry", &entry_at)
      .function("kinds", &kinds_of)
      .function("walk", &start_walk, allow_raw_pointers());
  emscripten::class_<tindrel::Walk>("Walk").function("next", &walk_next);
  emscripten::function("loadSymbols", &load_symbols_js);
  emscripten::function("loadImage", &load_image_js);
  emscripten::function("readNumber", &read_number_js);
  emscripten::function("laterPrologsWarning", emscripten::optional_override([](int generation) {
                         return utf8_of(tindrel::later_prologs_warning(generation));
                       }));
  emscripten::function(
      "version", emscripten::optional_override([] { return std::string(tindrel::version()); }));
}
