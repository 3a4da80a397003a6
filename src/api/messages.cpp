// The words of the library's statuses.
#include <string>

#include "api/api.h"
#include "listing/listing.h"
#include "text/text.h"

namespace tindrel {
namespace {

// Where decoding stood when a limit ended it, and the usual cause when
// prologs of a later generation were met.
std::string api_stop_context(int generation, std::uint32_t at, bool later_prolog_met) {
  // Starts with a space because it is appended straight to the end of a message.
  std::string text = " at address " + api_hex(at);
  if (later_prolog_met) {
    text += "; prologs that generation " + std::to_string(generation) +
            " does not know were met and shown as bare names, so the generation may be wrong";
  }
  return text;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new code lacks its words. A value
// outside the enumeration gives an empty view.
std::string_view to_string(StatusCode code) noexcept {
  switch (code) {
    case StatusCode::kOk:
      return "ok";
    case StatusCode::kInvalidArgument:
      return "invalid argument";
    case StatusCode::kLoadFailed:
      return "load failed";
    case StatusCode::kReadLimit:
      return "read limit";
    case StatusCode::kTextLimit:
      return "text limit";
    case StatusCode::kOutOfMemory:
      return "out of memory";
    case StatusCode::kInvalidState:
      return "invalid state";
  }
  return {};
}

std::string_view to_string(Role role) noexcept {
  switch (role) {
    case Role::kUse:
      return "use";
    case Role::kDefinition:
      return "definition";
  }
  return {};
}

std::string api_hex(std::uint32_t value) {
  // Room for the eight hexadecimal digits of the largest 32-bit value.
  char text[8];
  return std::string(text, buf_format_hex(text, value, 0));
}

Status api_start_status(std::uint32_t start, std::uint32_t image_size, std::string_view what) {
  // In an image of 1000 nibbles, 995 is the last start accepted. 996 to 999 are refused for
  // leaving fewer than 5 nibbles, and 1000 and above for being past the end.
  if (start <= image_size - 5) return Status();
  const std::string image = " of the image (" + api_hex(image_size) + " nibbles)";
  return Status(StatusCode::kInvalidArgument,
                start >= image_size
                    ? std::string(what) + " " + api_hex(start) + " is past the end" + image
                    : std::string(what) + " " + api_hex(start) + " leaves fewer than 5 nibbles" +
                          image + " for an object");
}

// Takes any result, finished ones included, so callers can pass what they got without looking at
// it first.
Status api_stop_status(const ListingResult& result, const Limits& limits, std::uint64_t read_limit,
                       int generation, std::string_view what) {
  const std::string where = api_stop_context(generation, result.reached, result.later_prolog_met);
  switch (result.stop) {
    case ListingStop::kDone:
      return Status();
    // The limit comes from the caller and the two settings explain it: 10 per nibble and a base of
    // 500 on 1000 nibbles read as a limit of 10500 nibbles (10 per image nibble and 500).
    case ListingStop::kReadLimit:
      return Status(StatusCode::kReadLimit,
                    std::string(what) + " read its limit of " + std::to_string(read_limit) +
                        " nibbles (" + std::to_string(limits.reads_per_nibble) +
                        " per image nibble and " + std::to_string(limits.reads_base) + ")" + where,
                    result.reached);
    case ListingStop::kTextLimit:
      return Status(StatusCode::kTextLimit,
                    std::string(what) + " passed its limit of " +
                        byte_count_text(limits.text_bytes) + " of text" + where,
                    result.reached);
    // Leaves the switch for the return below, which also serves a stop value that no case names.
    case ListingStop::kOutOfMemory:
      break;
  }
  // The verb depends on the exact words "the object", which decode() passes; other words give
  // "listing". Changing them there changes this message too.
  return Status(StatusCode::kOutOfMemory,
                "out of memory while " +
                    std::string(what == "the object" ? "decoding" : "listing") + ", at address " +
                    api_hex(result.reached),
                result.reached);
}

// Stands in for the text limit when a walk renders no text: the same setting then bounds the
// number of objects, at kBareObjectBytes each.
Status api_objects_status(const ListingResult& result, const Limits& limits, int generation) {
  return Status(StatusCode::kTextLimit,
                "the walk without text passed its limit of " + byte_count_text(limits.text_bytes) +
                    " of text (" + std::to_string(kBareObjectBytes) +
                    " bytes for each object it records)" +
                    api_stop_context(generation, result.reached, result.later_prolog_met),
                result.reached);
}

// Knows two answers only: a code other than kOutOfMemory comes back as kInvalidState.
Status api_state_status(StatusCode code) {
  if (code == StatusCode::kOutOfMemory)
    return Status(StatusCode::kOutOfMemory, "out of memory while making the decoder");
  return Status(StatusCode::kInvalidState,
                "the decoder or walk holds nothing: it was made empty or moved from");
}

}  // namespace tindrel
