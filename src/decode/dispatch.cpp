#include "decode/internal.h"
#include "input/input.h"

namespace tindrel {

constexpr std::array<PrologEntry, kPrologRows> prolog_table = {{
    {.name = "DOBINT", .handler = decode_bint, .mask = 1},
    {.name = "DOREAL", .handler = decode_real, .mask = 1},
    {.name = "DOEREL", .handler = decode_extended_real, .mask = 1},
    {.name = "DOCMP", .handler = decode_complex, .mask = 1},
    {.name = "DOECMP", .handler = decode_extended_complex, .mask = 1},
    {.name = "DOCHAR", .handler = decode_char, .mask = 1},
    {.name = "DOARRY", .handler = decode_array, .mask = 1},
    {.name = "DOLNKARRY", .handler = decode_linked_array, .mask = 1},
    {.name = "DOCSTR", .handler = decode_string, .mask = 1},
    {.name = "DOHSTR", .handler = decode_hex_string, .mask = 1},
    {.name = "DOHXS", .handler = decode_hex_string, .mask = 1},
    {.name = "DOLIST", .handler = decode_list, .mask = 1},
    {.name = "DOSYMB", .handler = decode_symbolic, .mask = 1},
    {.name = "DOCOL", .handler = decode_secondary, .mask = 1},
    {.name = "DOCODE", .handler = decode_code, .mask = 1},
    {.name = "DOIDNT", .handler = decode_identifier, .mask = 1},
    {.name = "DOLAM", .handler = decode_local_name, .mask = 1},
    {.name = "DOROMP", .handler = decode_rom_pointer, .mask = 1},
    {.name = "SEMI", .handler = decode_semi, .mask = 1},
    {.name = "DORRP", .handler = decode_directory, .mask = 3},
    {.name = "DOEXT", .handler = decode_ext, .mask = 3},
    {.name = "DOTAG", .handler = decode_tagged, .mask = 7},
    {.name = "DOGROB", .handler = decode_grob, .mask = 7},
    {.name = "DOLIB", .handler = decode_library, .mask = 7},
    {.name = "DOBAK", .handler = decode_backup, .mask = 7},
    {.name = "DOEXT0", .handler = decode_library_data, .mask = 7},
    {.name = "DOEXT1", .handler = decode_ext1_acptr, .mask = 7},
    {.name = "DOACPTR", .handler = decode_ext1_acptr, .mask = 7},
    {.name = "DOEXT2", .handler = decode_ext2, .mask = 7},
    {.name = "DOEXT3", .handler = decode_ext3, .mask = 7},
    {.name = "DOEXT4", .handler = decode_ext4, .mask = 7},
    {.name = "DOINT", .handler = decode_long_integer, .mask = 31},
    {.name = "DOLNGREAL", .handler = decode_long_real, .mask = 31},
    {.name = "DOLNGCMP", .handler = decode_long_complex, .mask = 31},
    {.name = "DOFLASHP", .handler = decode_flash_pointer, .mask = 31},
    {.name = "DOAPLET", .handler = decode_aplet, .mask = 31},
    {.name = "DOMINIFONT", .handler = decode_minifont, .mask = 31},
    {.name = "DOMATRIX", .handler = decode_matrix, .mask = 31},
}};

namespace {

consteval bool prolog_names_unique() {
  for (std::size_t i = 0; i < prolog_table.size(); ++i) {
    for (std::size_t j = i + 1; j < prolog_table.size(); ++j) {
      if (prolog_table[i].name == prolog_table[j].name) return false;
    }
  }
  return true;
}
static_assert(prolog_names_unique(), "prolog names must be unique");

// Objects open inside one another right now; bounded by kMaxNesting.
std::uint32_t g_nesting = 0;

struct NestingGuard {
  NestingGuard() { ++g_nesting; }
  ~NestingGuard() { --g_nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

void decode_append_ptr(TextBuf* text, std::uint32_t value) {
  buf_printf(text, "PTR %X", {value});
}

}  // namespace

Decoder prolog_find(std::string_view name) {
  for (const PrologEntry& row : prolog_table) {
    if (row.name == name && (row.mask & g_state.rpl_mask) == row.mask) return row.handler;
  }
  return nullptr;
}

int decode_object(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  if (g_state.read_limit != 0 && g_state.nibbles_read > g_state.read_limit) {
    throw ReadLimitExceeded();
  }
  buf_separate(text);
  const std::uint32_t prolog = nib_field(cursor, 5);
  if (g_nesting >= kMaxNesting) {
    decode_append_ptr(text, prolog);
    return 1;
  }
  const auto name = sym_find(prolog);
  if (!name) {
    decode_append_ptr(text, prolog);
    return 0;
  }
  const Decoder decoder = prolog_find(*name);
  if (decoder == nullptr) {
    buf_append(text, *name);
    return 0;
  }
  const int result = decode_nested(decoder, cursor, text, depth);
  if (result != 0) decode_append_ptr(text, prolog);
  return result;
}

int decode_nested(Decoder decoder, std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth) {
  if (g_nesting >= kMaxNesting) return 1;
  const NestingGuard nested;
  return decoder(cursor, text, depth);
}

int decode_until_close(std::uint32_t& cursor, TextBuf* text, std::uint32_t& depth,
                       std::string_view closer) {
  const std::uint32_t outer = depth;
  depth = outer + 1;
  const std::uint32_t body = cursor;
  // A body that has read as many nibbles as the image holds without meeting
  // its SEMI has gone round the whole image: fail it like a failing object
  // rather than wrapping for ever.
  const std::uint64_t read_before = g_state.nibbles_read;
  for (;;) {
    const int result = decode_object(cursor, text, depth);
    if (result != 0) {
      cursor = body;
      return result;
    }
    if (depth == outer) {
      buf_append(text, closer);
      return 0;
    }
    if (g_state.nibbles_read - read_before >= g_state.image.size) {
      cursor = body;
      return 1;
    }
  }
}

std::string render_object(std::uint32_t start, std::uint32_t* next) {
  TextBuf text;
  std::uint32_t depth = 0;
  std::uint32_t cursor = start;
  (void)decode_object(cursor, &text, depth);
  if (next != nullptr) *next = cursor;
  return buf_finish(text);
}

}  // namespace tindrel
