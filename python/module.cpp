// The Python face of the library: tindrel._tindrel, re-exported by the
// tindrel package. Names are Latin-1 strings, texts are bytes; failures are
// raised as the package's exceptions with the library's reasons.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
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
  PyObject* text =
      PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::bytes as_bytes(std::string_view bytes) {
  return py::bytes(bytes.data(), bytes.size());
}

// The package's Object and Entry: plain Python classes with slots, given to
// the module when the package is imported, and filled here field by field.
// A tree is converted whole, so that reading it is reading plain attributes.
struct Classes {
  py::object object_type;
  py::object entry_type;
  std::vector<std::pair<const char*, py::object>> kinds;  // each kind's str, made once
};
Classes& classes() {
  static auto* made = new Classes();
  return *made;
}

// The names of the slots, made once.
struct SlotNames {
  py::str address{"address"}, size{"size"}, kind{"kind"}, text{"text"}, failed{"failed"},
      wraps{"wraps"}, name{"name"}, target{"target"}, children{"children"}, label{"label"},
      level{"level"}, object{"object"};
};
const SlotNames& slot_names() {
  static auto* made = new SlotNames();
  return *made;
}

py::object kind_of(std::string_view kind) {
  for (const auto& [name, text] : classes().kinds) {
    if (name == kind.data()) return text;
  }
  py::str text(std::string{kind});
  classes().kinds.emplace_back(kind.data(), text);
  return text;
}

// A new instance of one of the package's classes, its slots unset.
py::object instance_of(const py::object& type) {
  if (!type) throw py::type_error("the tindrel package did not register its classes");
  auto* cls = reinterpret_cast<PyTypeObject*>(type.ptr());
  PyObject* made = cls->tp_alloc(cls, 0);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

void set_slot(const py::object& target, const py::str& name, const py::object& value) {
  if (PyObject_SetAttr(target.ptr(), name.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

py::object to_python(const tindrel::Object& object) {
  const SlotNames& names = slot_names();
  py::object out = instance_of(classes().object_type);
  set_slot(out, names.address, py::int_(object.address()));
  set_slot(out, names.size, py::int_(object.size()));
  set_slot(out, names.kind, kind_of(object.kind()));
  set_slot(out, names.text, py::bytes(object.text().data(), object.text().size()));
  set_slot(out, names.failed, py::bool_(object.failed()));
  set_slot(out, names.wraps, py::bool_(object.wraps()));
  set_slot(out, names.name, object.name() ? py::object(latin1(*object.name())) : py::none());
  set_slot(out, names.target,
           object.target() ? py::object(py::int_(*object.target())) : py::none());
  py::list children;
  for (const tindrel::Object& child : object.children()) children.append(to_python(child));
  set_slot(out, names.children, children);
  return out;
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

// The bytes of a bytes-like object, or nothing when `source` is a path. A
// buffer that is not one contiguous run of bytes is refused (BufferError).
std::optional<std::vector<std::byte>> bytes_of(const py::handle& source) {
  if (!PyObject_CheckBuffer(source.ptr()) || PyUnicode_Check(source.ptr())) return std::nullopt;
  Py_buffer view;
  if (PyObject_GetBuffer(source.ptr(), &view, PyBUF_CONTIG_RO) != 0) throw py::error_already_set();
  const auto* first = static_cast<const std::byte*>(view.buf);
  std::vector<std::byte> bytes(first, first + view.len);
  PyBuffer_Release(&view);
  return bytes;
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
  // A decoder is for one thread at a time, and the GIL is let go while it
  // decodes: Python threads sharing one take turns here.
  std::mutex busy;
};

py::object entry_to_python(const tindrel::Entry& entry) {
  const SlotNames& names = slot_names();
  py::object out = instance_of(classes().entry_type);
  set_slot(out, names.address, py::int_(entry.address));
  set_slot(out, names.label, entry.label ? py::object(latin1(*entry.label)) : py::none());
  set_slot(out, names.level, py::int_(entry.level));
  set_slot(out, names.object, to_python(entry.object));
  return out;
}

// Entries pulled from a walk of its own, one at a time, without the GIL.
struct PyWalk {
  tindrel::Walk walk;
  py::object decoder;  // keeps the inputs' Python objects alive
  bool stopped = false;
  std::unique_ptr<tindrel::Entry> entry;  // reused: the walk refills its storage

  py::object next() {
    if (!entry) entry = std::make_unique<tindrel::Entry>();
    bool more = false;
    if (!stopped) {
      const py::gil_scoped_release unlocked;
      more = walk.next(*entry);
    }
    if (!more) {
      stopped = true;
      check(walk.status());
      throw py::stop_iteration();
    }
    return entry_to_python(*entry);
  }
};

// A walk of its own over the decoder's inputs: to `end`, or of one object.
PyWalk start_walk(py::object self_object, std::uint32_t start, std::optional<std::uint32_t> end) {
  auto& self = py::cast<PyDecoder&>(self_object);
  PyWalk walk;
  {
    const py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> turn(self.busy);
    std::optional<std::uint32_t> length;
    if (end) length = *end > start ? *end - start : 0;
    walk.walk = self.decoder.walk(start, length);
  }
  walk.decoder = std::move(self_object);
  check(walk.walk.status());
  return walk;
}

std::uint32_t walk_end(const py::object& end) {
  return end.is_none() ? 0xFFFFFFFFu : to_u32(end, "end");
}

// Whether the object is a use of `addresses` (it points at one) or stands
// at one of them under the name.
bool is_use(const tindrel::Object& object, const std::vector<std::uint32_t>& addresses,
            const std::optional<std::string>& name, const tindrel::Symbols& symbols) {
  if (object.target() &&
      std::find(addresses.begin(), addresses.end(), *object.target()) != addresses.end()) {
    return true;
  }
  if (name) return symbols.name_at(object.address()) == *name;
  return std::find(addresses.begin(), addresses.end(), object.address()) != addresses.end();
}

void collect_uses(const tindrel::Object& object, std::uint32_t entry,
                  const std::vector<std::uint32_t>& addresses,
                  const std::optional<std::string>& name, const tindrel::Symbols& symbols,
                  std::vector<std::pair<std::uint32_t, tindrel::Object>>& uses) {
  if (is_use(object, addresses, name, symbols)) uses.emplace_back(entry, object);
  for (const tindrel::Object& child : object.children()) {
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
  made.error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "tindrel.Error", "Every failure of tindrel's own.", nullptr, nullptr));
  made.load = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "tindrel.LoadError",
      "A linker file or object file (or its bytes) was refused; the reason says why.",
      made.error.ptr(), nullptr));
  made.limit = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "tindrel.LimitError", "Decoding reached a read or text limit; `address` is where it stood.",
      made.error.ptr(), nullptr));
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

  m.def(
      "_register",
      [](py::object object_type, py::object entry_type) {
        classes().object_type = std::move(object_type);
        classes().entry_type = std::move(entry_type);
      },
      "Internal: the package's Object and Entry classes, which the module fills.");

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
               throw py::type_error(
                   "Decoder takes a Symbols and an Image (from load_symbols and "
                   "load_image)");
             }
             if (!PyLong_Check(generation.ptr()) || PyBool_Check(generation.ptr())) {
               throw py::type_error("the generation must be an int, 1 to 5");
             }
             int overflow = 0;
             const long long value = PyLong_AsLongLongAndOverflow(generation.ptr(), &overflow);
             const int clipped =
                 overflow != 0 || value > 1000000 || value < -1000000 ? 0 : static_cast<int>(value);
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
      .def_property_readonly("generation",
                             [](const PyDecoder& self) { return self.decoder.generation(); })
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
              const std::lock_guard<std::mutex> turn(self.busy);
              status = self.decoder.decode(address, object);
            }
            check(status);
            return to_python(object);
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
              const std::lock_guard<std::mutex> turn(self.busy);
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
          [](py::object self, const py::handle& start, const py::object& end) {
            return start_walk(std::move(self), to_u32(start, "start"), walk_end(end));
          },
          py::arg("start") = 0, py::arg("end") = py::none(),
          "An iterator of the listing's entries (Entry) from `start`, below `end` (None: the "
          "image's end), decoded lazily, one top-level object at a time.")
      .def(
          "walk_one",
          [](py::object self, const py::handle& start) {
            return start_walk(std::move(self), to_u32(start, "start"), std::nullopt);
          },
          py::arg("start"),
          "An iterator of the entries of the listing of the one object at `start`, as "
          "listing(start) lists it: a top-level secondary with its body and its ;.")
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
            const std::uint32_t stop = walk_end(end);
            std::vector<std::pair<std::uint32_t, tindrel::Object>> uses;
            tindrel::Status status;
            {
              const py::gil_scoped_release unlocked;
              const std::lock_guard<std::mutex> turn(self.busy);
              status = self.decoder.walk(start, stop, [&](const tindrel::Entry& entry) {
                collect_uses(entry.object, entry.address, addresses, name, self.symbols, uses);
                return true;
              });
            }
            check(status);
            py::list out;
            for (auto& [entry, object] : uses) {
              out.append(py::make_tuple(entry, to_python(object)));
            }
            return out;
          },
          py::arg("target"), py::arg("start") = 0, py::arg("end") = py::none(),
          "(entry address, Object) for every object of the entries from `start` below `end` "
          "(None: the image's end) that points at `target` or stands at it: `target` an address, "
          "or a name (str or bytes), whose addresses it points at or under which it stands as "
          "its label.");
}
