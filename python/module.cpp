// The Python face of the library: tindrel._tindrel, re-exported by the
// tindrel package. Names are Latin-1 strings, texts are bytes; failures are
// raised as the package's exceptions with the library's reasons.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tindrel/tindrel.h"

namespace py = pybind11;

namespace {

// The package's exceptions, made when the module is imported.
struct Errors {
  py::object error;
  py::object load;
  py::object limit;
};
Errors& errors() {
  static Errors* made = new Errors();
  return *made;
}

py::str latin1(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                          nullptr);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::bytes as_bytes(std::string_view bytes) {
  return py::bytes(bytes.data(), bytes.size());
}

[[noreturn]] void raise_with(const py::object& type, const tindrel::Status& status) {
  py::object error = type(status.message());
  error.attr("address") = status.address() ? py::object(py::int_(*status.address())) : py::none();
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

// A failed status as the exception a Python caller expects.
void check(const tindrel::Status& status) {
  switch (status.code()) {
    case tindrel::StatusCode::kOk:
      return;
    case tindrel::StatusCode::kInvalidArgument:
      throw py::value_error(status.message());
    case tindrel::StatusCode::kLoadFailed:
      raise_with(errors().load, status);
    case tindrel::StatusCode::kReadLimit:
    case tindrel::StatusCode::kTextLimit:
      raise_with(errors().limit, status);
    case tindrel::StatusCode::kOutOfMemory:
      break;
  }
  PyErr_SetString(PyExc_MemoryError, status.message().c_str());
  throw py::error_already_set();
}

// An address or a count: a Python int from 0 to FFFFFFFF.
std::uint32_t to_u32(const py::handle& value, const char* what) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(what) + " must be an int, not " +
                         std::string(py::str(value.get_type().attr("__name__"))));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < 0 || number > 0xFFFFFFFFLL) {
    throw py::value_error(std::string(what) + " must be 0 to 0xFFFFFFFF, not " +
                          std::string(py::str(value)));
  }
  return static_cast<std::uint32_t>(number);
}

// The bytes of a bytes-like object, or nothing when `source` is a path.
std::optional<std::vector<std::byte>> bytes_of(const py::handle& source) {
  if (!PyObject_CheckBuffer(source.ptr()) || PyUnicode_Check(source.ptr())) return std::nullopt;
  const py::buffer buffer = py::reinterpret_borrow<py::buffer>(source);
  const py::buffer_info info = buffer.request();
  const auto* first = static_cast<const std::byte*>(info.ptr);
  return std::vector<std::byte>(first, first + info.size * info.itemsize);
}

std::string path_of(const py::handle& source, const char* call) {
  const py::module_ os = py::module_::import("os");
  if (!PyUnicode_Check(source.ptr()) && !py::hasattr(source, "__fspath__")) {
    throw py::type_error(std::string(call) + " takes a path (str or os.PathLike) or bytes, not " +
                         std::string(py::str(source.get_type().attr("__name__"))));
  }
  return py::cast<std::string>(os.attr("fsdecode")(source));
}

// Loads a linker file or an object file from a path or from bytes.
template <typename Handle, typename FromPath, typename FromBytes>
Handle load(const py::handle& source, const char* call, FromPath from_path, FromBytes from_bytes) {
  Handle loaded;
  tindrel::Status status;
  if (std::optional<std::vector<std::byte>> bytes = bytes_of(source)) {
    const py::gil_scoped_release unlocked;
    status = from_bytes(*bytes, loaded);
  } else {
    const std::string path = path_of(source, call);
    const py::gil_scoped_release unlocked;
    status = from_path(path, loaded);
  }
  check(status);
  return loaded;
}

// An object of the tree; its children are read in place, kept alive by it.
py::object object_repr(const tindrel::Object& object) {
  constexpr std::size_t kShown = 40;
  std::string_view text = object.text;
  const bool cut = text.size() > kShown;
  if (cut) text = text.substr(0, kShown);
  py::object shown = as_bytes(text);
  return py::str("<tindrel.Object {:05X} {} {}{}>")
      .format(object.address, std::string(object.kind), shown, cut ? "..." : "");
}

py::dict object_dict(const tindrel::Object& object) {
  py::dict out;
  out["address"] = object.address;
  out["size"] = object.size;
  out["kind"] = std::string(object.kind);
  out["text"] = as_bytes(object.text);
  out["failed"] = object.failed;
  out["name"] = object.name ? py::object(latin1(*object.name)) : py::none();
  out["target"] = object.target ? py::object(py::int_(*object.target)) : py::none();
  py::list children;
  for (const tindrel::Object& child : object.children) children.append(object_dict(child));
  out["children"] = children;
  return out;
}

// Python's view of a decoder: the C++ decoder and the Python objects of its
// inputs, which it keeps alive.
struct PyDecoder {
  PyDecoder(py::object symbols_object, py::object image_object, int generation,
            const tindrel::Limits& limits)
      : symbols_owner(std::move(symbols_object)),
        image_owner(std::move(image_object)),
        symbols(py::cast<const tindrel::Symbols&>(symbols_owner)),
        image(py::cast<const tindrel::Image&>(image_owner)),
        decoder(symbols, image, generation) {
    decoder.set_limits(limits);
  }
  py::object symbols_owner;
  py::object image_owner;
  const tindrel::Symbols& symbols;
  const tindrel::Image& image;
  tindrel::Decoder decoder;
};

struct PyEntry {
  std::uint32_t address = 0;
  py::object label;
  std::uint32_t level = 0;
  py::object object;
};

// Entries pulled from a walk of its own, one at a time, without the GIL.
struct PyWalk {
  tindrel::Walk walk;
  py::object decoder;  // keeps the inputs' Python objects alive
  bool stop_at_top = false;  // ends after the first object it leaves at the top level
  bool stopped = false;

  PyEntry next() {
    tindrel::Entry entry;
    bool more = false;
    if (!stopped) {
      const py::gil_scoped_release unlocked;
      more = walk.next(entry);
    }
    if (!more) {
      stopped = true;
      check(walk.status());
      throw py::stop_iteration();
    }
    if (stop_at_top && entry.object.text != "::" && entry.level == 0) stopped = true;
    PyEntry out;
    out.address = entry.address;
    out.label = entry.label ? py::object(latin1(*entry.label)) : py::none();
    out.level = entry.level;
    out.object = py::cast(std::move(entry.object));
    return out;
  }
};

std::uint32_t walk_end(const py::object& end) {
  return end.is_none() ? 0xFFFFFFFFu : to_u32(end, "end");
}

// Whether the object is a use of `addresses` (it points at one) or stands
// at one of them under the name.
bool is_use(const tindrel::Object& object, const std::vector<std::uint32_t>& addresses,
            const std::optional<std::string>& name, const tindrel::Symbols& symbols) {
  if (object.target &&
      std::find(addresses.begin(), addresses.end(), *object.target) != addresses.end()) {
    return true;
  }
  if (name) return symbols.name_at(object.address) == *name;
  return std::find(addresses.begin(), addresses.end(), object.address) != addresses.end();
}

void collect_uses(const tindrel::Object& object, std::uint32_t entry,
                  const std::vector<std::uint32_t>& addresses,
                  const std::optional<std::string>& name, const tindrel::Symbols& symbols,
                  std::vector<std::pair<std::uint32_t, tindrel::Object>>& uses) {
  if (is_use(object, addresses, name, symbols)) uses.emplace_back(entry, object);
  for (const tindrel::Object& child : object.children) {
    collect_uses(child, entry, addresses, name, symbols, uses);
  }
}

// A name as its bytes: bytes as they are, a str as Latin-1. Nothing when
// `value` is no name; `matchable` is false for a str beyond Latin-1, which
// no name of a linker file can be.
std::optional<std::string> name_of(const py::handle& value, bool& matchable) {
  matchable = true;
  if (PyBytes_Check(value.ptr())) return py::cast<std::string>(value);
  if (!PyUnicode_Check(value.ptr())) return std::nullopt;
  PyObject* encoded = PyUnicode_AsLatin1String(value.ptr());
  if (encoded == nullptr) {
    PyErr_Clear();
    matchable = false;
    return std::string();
  }
  return py::cast<std::string>(py::reinterpret_steal<py::bytes>(encoded));
}

}  // namespace

PYBIND11_MODULE(_tindrel, m) {
  m.doc() = "Saturn memory images read back as RPL source (the compiled core of tindrel).";
  Errors& made = errors();
  made.error = py::reinterpret_steal<py::object>(
      PyErr_NewExceptionWithDoc("tindrel.Error", "Every failure of tindrel's own.", nullptr, nullptr));
  made.load = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "tindrel.LoadError", "A linker file or object file (or its bytes) was refused; the reason says why.",
      made.error.ptr(), nullptr));
  made.limit = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "tindrel.LimitError",
      "Decoding reached a read or text limit; `address` is where it stood.", made.error.ptr(),
      nullptr));
  m.attr("Error") = made.error;
  m.attr("LoadError") = made.load;
  m.attr("LimitError") = made.limit;
  m.attr("__version__") = std::string(tindrel::version());

  py::class_<tindrel::Symbols>(m, "Symbols",
                               "The symbol table of a linker file: names and the addresses they "
                               "stand for. Immutable; made by load_symbols.")
      .def("__len__", &tindrel::Symbols::size, "The records stored.")
      .def(
          "name_at",
          [](const tindrel::Symbols& symbols, const py::handle& address) -> py::object {
            const auto name = symbols.name_at(to_u32(address, "address"));
            return name ? py::object(latin1(*name)) : py::none();
          },
          py::arg("address"),
          "The label the listing shows at `address` (the record read last with that value), or "
          "None.")
      .def(
          "find",
          [](const tindrel::Symbols& symbols, const py::handle& name) {
            bool matchable = true;
            const std::optional<std::string> wanted = name_of(name, matchable);
            if (!wanted) throw py::type_error("find takes a name as str or bytes");
            return matchable ? symbols.find(*wanted) : std::vector<std::uint32_t>{};
          },
          py::arg("name"), "The addresses of the records with this name (str or bytes), ascending.")
      .def(
          "__iter__",
          [](const tindrel::Symbols& symbols) {
            py::list pairs;
            for (std::size_t i = 0; i < symbols.size(); ++i) {
              const tindrel::Symbol symbol = symbols.at(i);
              pairs.append(py::make_tuple(latin1(symbol.name), symbol.address));
            }
            return py::iter(pairs);
          },
          "(name, address) for every record, in file order.")
      .def("__repr__", [](const tindrel::Symbols& symbols) {
        return "<tindrel.Symbols of " + std::to_string(symbols.size()) + " records>";
      });

  py::class_<tindrel::Image>(m, "Image",
                             "The nibbles of an object file, one value 0 to 15 each. Immutable; "
                             "made by load_image.")
      .def_property_readonly("size", &tindrel::Image::size, "The image's size in nibbles.")
      .def("__len__", &tindrel::Image::size, "The image's size in nibbles.")
      .def(
          "nibbles",
          [](const tindrel::Image& image, const py::handle& start_value,
             const py::handle& count_value) {
            const std::uint32_t start = to_u32(start_value, "start");
            const std::uint32_t count = to_u32(count_value, "count");
            if (std::uint64_t{start} + count > image.size()) {
              throw py::value_error("nibbles " + std::to_string(start) + " to " +
                                    std::to_string(std::uint64_t{start} + count) +
                                    " are not all in the image of " + std::to_string(image.size()) +
                                    " nibbles");
            }
            const auto nibbles = image.nibbles().subspan(start, count);
            return py::bytes(reinterpret_cast<const char*>(nibbles.data()), nibbles.size());
          },
          py::arg("start"), py::arg("count"),
          "`count` nibbles from `start` as bytes, one nibble value a byte.")
      .def("__repr__", [](const tindrel::Image& image) {
        return "<tindrel.Image of " + std::to_string(image.size()) + " nibbles>";
      });

  m.def(
      "load_symbols",
      [](const py::handle& source) {
        return load<tindrel::Symbols>(
            source, "load_symbols",
            [](const std::string& path, tindrel::Symbols& out) {
              return tindrel::load_symbols(path, out);
            },
            [](const std::vector<std::byte>& bytes, tindrel::Symbols& out) {
              return tindrel::load_symbols_bytes(bytes, out);
            });
      },
      py::arg("source"),
      "Loads a linker file from a path (str or os.PathLike) or from bytes, bytearray or "
      "memoryview, by the command line's rules. Raises LoadError with the reason.");
  m.def(
      "load_image",
      [](const py::handle& source) {
        return load<tindrel::Image>(
            source, "load_image",
            [](const std::string& path, tindrel::Image& out) {
              return tindrel::load_image(path, out);
            },
            [](const std::vector<std::byte>& bytes, tindrel::Image& out) {
              return tindrel::load_image_bytes(bytes, out);
            });
      },
      py::arg("source"),
      "Loads an object file from a path (str or os.PathLike) or from bytes, bytearray or "
      "memoryview, by the command line's rules. Raises LoadError with the reason.");

  py::class_<tindrel::Object>(m, "Object",
                              "One decoded object and, in `children`, the objects it holds.")
      .def_readonly("address", &tindrel::Object::address, "Its first nibble.")
      .def_readonly("size", &tindrel::Object::size,
                    "Nibbles to the address just past it, prolog included.")
      .def_property_readonly(
          "end",
          [](const tindrel::Object& object) { return std::uint64_t{object.address} + object.size; },
          "address + size: the address just past it (beyond the image's end when it wraps).")
      .def_property_readonly(
          "kind", [](const tindrel::Object& object) { return std::string(object.kind); },
          "The prolog's name (\"DOLIST\", \"DOCOL\", \"SEMI\", ...), or \"PTR\" for a pointer.")
      .def_property_readonly(
          "text", [](const tindrel::Object& object) { return as_bytes(object.text); },
          "The object rendered as RPL source, as it stands inside a composite (bytes).")
      .def_readonly("failed", &tindrel::Object::failed,
                    "It could not be read as its prolog says, and shows as a pointer.")
      .def_readonly("wraps", &tindrel::Object::wraps,
                    "Reading it ran over the end of the image and on from nibble 0.")
      .def_property_readonly(
          "name",
          [](const tindrel::Object& object) -> py::object {
            return object.name ? py::object(latin1(*object.name)) : py::none();
          },
          "A tagged object's tag, a directory variable's name, or None.")
      .def_property_readonly(
          "target",
          [](const tindrel::Object& object) -> py::object {
            return object.target ? py::object(py::int_(*object.target)) : py::none();
          },
          "For a pointer, the address it points at; else None.")
      .def_property_readonly(
          "children",
          [](py::object self) {
            const auto& object = py::cast<const tindrel::Object&>(self);
            py::list children;
            for (const tindrel::Object& child : object.children) {
              children.append(py::cast(&child, py::return_value_policy::reference_internal, self));
            }
            return children;
          },
          "The objects it holds, in order: a composite's body (without its SEMI), an array's "
          "elements, a directory's variables, a tagged object's object.")
      .def("to_dict", &object_dict,
           "The object as a dict of plain values, its children as dicts of the same shape.")
      .def("__repr__", &object_repr);

  py::class_<PyEntry>(m, "Entry", "One entry of the listing: an object line and its object.")
      .def_readonly("address", &PyEntry::address, "The object's address.")
      .def_readonly("label", &PyEntry::label, "The label line's name above it, or None.")
      .def_readonly("level", &PyEntry::level, "The top-level secondaries it stands in.")
      .def_readonly("object", &PyEntry::object, "The object as a tree.")
      .def("__repr__", [](const PyEntry& entry) {
        return py::str("<tindrel.Entry {:05X} level {} {}>")
            .format(entry.address, entry.level, entry.object.attr("kind"));
      });

  py::class_<PyWalk>(m, "Walk", "An iterator over the listing's entries, one at a time.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyWalk::next);

  py::class_<PyDecoder>(m, "Decoder",
                        "Decodes one image with one symbol table in one generation (1 to 5). "
                        "Keeps its Symbols and Image alive; one thread at a time.")
      .def(py::init([](py::object symbols, py::object image, const py::handle& generation,
                       std::uint64_t reads_per_nibble, std::uint64_t reads_base,
                       std::uint32_t text_bytes) {
             if (!py::isinstance<tindrel::Symbols>(symbols) ||
                 !py::isinstance<tindrel::Image>(image)) {
               throw py::type_error("Decoder takes a Symbols and an Image (from load_symbols and "
                                    "load_image)");
             }
             if (!PyLong_Check(generation.ptr()) || PyBool_Check(generation.ptr())) {
               throw py::type_error("the generation must be an int, 1 to 5");
             }
             int overflow = 0;
             const long long value = PyLong_AsLongLongAndOverflow(generation.ptr(), &overflow);
             const int clipped = overflow != 0 || value > 1000000 || value < -1000000
                                     ? 0
                                     : static_cast<int>(value);
             if (clipped < 1 || clipped > 5) {
               throw py::value_error("the generation must be 1 to 5, not " +
                                     std::string(py::str(generation)));
             }
             return std::make_unique<PyDecoder>(
                 std::move(symbols), std::move(image), clipped,
                 tindrel::Limits{.reads_per_nibble = reads_per_nibble,
                                 .reads_base = reads_base,
                                 .text_bytes = text_bytes});
           }),
           py::arg("symbols"), py::arg("image"), py::arg("generation"), py::kw_only(),
           py::arg("reads_per_nibble") = tindrel::Limits{}.reads_per_nibble,
           py::arg("reads_base") = tindrel::Limits{}.reads_base,
           py::arg("text_bytes") = tindrel::Limits{}.text_bytes)
      .def_property_readonly(
          "generation", [](const PyDecoder& self) { return self.decoder.generation(); })
      .def_property_readonly("symbols", [](const PyDecoder& self) { return self.symbols_owner; })
      .def_property_readonly("image", [](const PyDecoder& self) { return self.image_owner; })
      .def(
          "decode",
          [](PyDecoder& self, const py::handle& address_value) {
            const std::uint32_t address = to_u32(address_value, "address");
            tindrel::Object object;
            tindrel::Status status;
            {
              const py::gil_scoped_release unlocked;
              status = self.decoder.decode(address, object);
            }
            check(status);
            return object;
          },
          py::arg("address"), "The object at `address` as a tree (an Object).")
      .def(
          "listing",
          [](PyDecoder& self, const py::handle& start_value, const py::handle& length_value) {
            const std::uint32_t start = to_u32(start_value, "start");
            std::optional<std::uint32_t> length;
            if (!length_value.is_none()) length = to_u32(length_value, "length");
            py::object out;
            tindrel::Status status;
            {
              const py::gil_scoped_release unlocked;
              status = self.decoder.write_listing(start, length, [&](std::string_view bytes) {
                const py::gil_scoped_acquire locked;
                out = as_bytes(bytes);
              });
            }
            check(status);
            return out;
          },
          py::arg("start"), py::arg("length") = py::none(),
          "Exactly the bytes the command line writes to standard output for these inputs, "
          "generation, start and length (None: one object).")
      .def(
          "walk",
          [](py::object self_object, const py::handle& start_value, const py::object& end) {
            const auto& self = py::cast<const PyDecoder&>(self_object);
            PyWalk walk;
            walk.walk = self.decoder.walk(to_u32(start_value, "start"), walk_end(end));
            walk.decoder = self_object;
            check(walk.walk.status());
            return walk;
          },
          py::arg("start") = 0, py::arg("end") = py::none(),
          "An iterator of the listing's entries (Entry) from `start`, below `end` (None: the "
          "image's end), decoded lazily, one top-level object at a time.")
      .def(
          "references",
          [](PyDecoder& self, const py::handle& target, const py::handle& start_value,
             const py::object& end) {
            bool matchable = true;
            std::optional<std::string> name = name_of(target, matchable);
            std::vector<std::uint32_t> addresses;
            if (name) {
              if (!matchable) return py::list();
              addresses = self.symbols.find(*name);
            } else if (PyLong_Check(target.ptr()) && !PyBool_Check(target.ptr())) {
              addresses.push_back(to_u32(target, "target"));
            } else {
              throw py::type_error("references takes a target address (int) or name (str, bytes)");
            }
            const std::uint32_t start = to_u32(start_value, "start");
            std::vector<std::pair<std::uint32_t, tindrel::Object>> uses;
            tindrel::Status status;
            {
              const py::gil_scoped_release unlocked;
              status = self.decoder.walk(start, walk_end(end), [&](const tindrel::Entry& entry) {
                collect_uses(entry.object, entry.address, addresses, name, self.symbols, uses);
                return true;
              });
            }
            check(status);
            py::list out;
            for (auto& [entry, object] : uses) out.append(py::make_tuple(entry, std::move(object)));
            return out;
          },
          py::arg("target"), py::arg("start") = 0, py::arg("end") = py::none(),
          "(entry address, Object) for every object in the range that points at `target` (an "
          "address, or a name's addresses) or stands at it under that name.");

  // Internal: the single-object walk the dump uses, ending as the listing of
  // one object ends.
  m.def(
      "_walk_one",
      [](py::object decoder_object, const py::handle& start_value) {
        const auto& self = py::cast<const PyDecoder&>(decoder_object);
        PyWalk walk;
        walk.walk = self.decoder.walk(to_u32(start_value, "start"), 0xFFFFFFFFu);
        walk.decoder = decoder_object;
        walk.stop_at_top = true;
        check(walk.walk.status());
        return walk;
      },
      py::arg("decoder"), py::arg("start"));
}
