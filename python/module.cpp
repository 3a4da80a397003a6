// The compiled core of the tindrel package, tindrel._tindrel: handles on the
// library's inputs and decoder, and the conversion of its objects into the
// package's plain Python values. The package wraps it with typed signatures;
// every rule stays the library's (or, for `python3 -m tindrel list`, the
// command line's own code).
//
// Threads: every call lets the GIL go while the library works. A decoder and a
// walk each have a lock, taken without the GIL, so that Python threads sharing
// one take turns; a walk decodes a batch of entries per turn, so that threads on
// separate decoders run side by side and signals are seen between batches.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <structmember.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform.h"
#include "run.h"
#include "tindrel/tindrel.h"

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The package's classes and exceptions, given once at import by _register.

// Where each field of a slotted class lives in its instances, so that the
// module fills a new instance without going through its (frozen) __setattr__.
template <std::size_t N>
struct SlotLayout {
  py::object type;
  std::array<Py_ssize_t, N> offsets{};
  bool plain = false;  // the slots are all its instances hold
};

enum ObjectField : std::size_t {
  kAddress,
  kSize,
  kEnd,
  kKind,
  kText,
  kFailed,
  kWraps,
  kName,
  kTarget,
  kChildren,
  kObjectFields
};
constexpr std::array<const char*, kObjectFields> kObjectNames = {
    "address", "size", "end", "kind", "text", "failed", "wraps", "name", "target", "children"};
enum EntryField : std::size_t {
  kEntryAddress,
  kLabel,
  kLevel,
  kObject,
  kRow,
  kInstruction,
  kEntryFields
};
constexpr std::array<const char*, kEntryFields> kEntryNames = {"address", "label", "level",
                                                               "object",  "row",   "instruction"};
enum InstructionField : std::size_t {
  kInstructionAddress,
  kInstructionSize,
  kInstructionText,
  kInstructionTarget,
  kFlow,
  kInstructionFields
};
constexpr std::array<const char*, kInstructionFields> kInstructionNames = {
    "address", "size", "text", "target", "flow"};
constexpr std::size_t kRowCount = static_cast<std::size_t>(tindrel::Row::kEndCode) + 1;
constexpr std::size_t kFlowCount = static_cast<std::size_t>(tindrel::Flow::kStop) + 1;
enum ReferenceField : std::size_t { kRefEntry, kRefObject, kRole, kReferenceFields };
constexpr std::array<const char*, kReferenceFields> kReferenceNames = {"entry", "object", "role"};

// The keys of the flat records of iter_objects, made once.
enum RecordKey : std::size_t {
  kKeyEntry,
  kKeyLabel,
  kKeyLevel,
  kKeyDepth,
  kKeyParent,
  kRecordKeys
};
constexpr std::array<const char*, kRecordKeys> kRecordKeyNames = {"entry", "label", "level",
                                                                  "depth", "parent"};

struct Package {
  SlotLayout<kObjectFields> object;
  SlotLayout<kEntryFields> entry;
  SlotLayout<kReferenceFields> reference;
  SlotLayout<kInstructionFields> instruction;
  py::object error, load_error, limit_error, generation_warning;
  std::array<py::object, kObjectFields> object_keys;
  std::array<py::object, kRecordKeys> record_keys;
  py::object use, definition;
  std::array<py::object, tindrel::kKindCount> kinds;  // each kind's str, made once
  std::array<py::object, kRowCount> rows;             // the library's names, made once
  std::array<py::object, kFlowCount> flows;
  unsigned long main_thread = 0;
  bool ready = false;
};
Package& package() {
  static auto* made = new Package();  // never freed: Python objects outlive static destruction
  return *made;
}

template <std::size_t N>
void layout_of(SlotLayout<N>& layout, py::object type, const std::array<const char*, N>& names) {
  if (!PyType_Check(type.ptr())) throw py::type_error("_register takes the package's classes");
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* found =
        PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(type.ptr())->tp_dict, names[i]);
    if (found == nullptr || !Py_IS_TYPE(found, &PyMemberDescr_Type) ||
        reinterpret_cast<PyMemberDescrObject*>(found)->d_member->type != T_OBJECT_EX) {
      throw py::type_error(std::string("the package's class has no slot ") + names[i]);
    }
    layout.offsets[i] = reinterpret_cast<PyMemberDescrObject*>(found)->d_member->offset;
  }
  auto* made = reinterpret_cast<PyTypeObject*>(type.ptr());
  layout.plain =
      PyType_IS_GC(made) != 0 && made->tp_itemsize == 0 && made->tp_dictoffset == 0 &&
      made->tp_weaklistoffset == 0 &&
      made->tp_basicsize == static_cast<Py_ssize_t>(sizeof(PyObject) + N * sizeof(PyObject*));
  if (layout.plain) {
    for (std::size_t i = 0; i < N; ++i) {
      const auto offset = layout.offsets[i];
      layout.plain = layout.plain && offset >= static_cast<Py_ssize_t>(sizeof(PyObject)) &&
                     offset < made->tp_basicsize;
    }
  }
  layout.type = std::move(type);
}

// A new instance of a slotted class with each slot given (references stolen).
template <std::size_t N>
py::object make_instance(const SlotLayout<N>& layout, std::array<PyObject*, N> values) {
  auto* type = reinterpret_cast<PyTypeObject*>(layout.type.ptr());
  // A class of slots alone is filled whole here: it needs neither the zeroing
  // nor the collector's tracking that the generic allocation gives.
  PyObject* made = layout.plain ? _PyObject_GC_New(type) : type->tp_alloc(type, 0);
  bool complete = made != nullptr;
  for (std::size_t i = 0; i < N; ++i) complete = complete && values[i] != nullptr;
  if (!complete) {
    for (PyObject* value : values) Py_XDECREF(value);
    Py_XDECREF(made);
    throw py::error_already_set();
  }
  for (std::size_t i = 0; i < N; ++i) {
    *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(made) + layout.offsets[i]) = values[i];
  }
  // Frozen values made of values cannot form a cycle: the collector need not
  // look at them, which it would do over and over for a list of a whole ROM.
  if (!layout.plain && PyObject_IS_GC(made) != 0) PyObject_GC_UnTrack(made);
  return py::reinterpret_steal<py::object>(made);
}

PyObject* new_ref(PyObject* object) {
  Py_INCREF(object);
  return object;
}

PyObject* latin1(std::string_view bytes) {
  return PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
}

PyObject* optional_latin1(const std::optional<std::string_view>& text) {
  return text ? latin1(*text) : new_ref(Py_None);
}

PyObject* kind_of(const tindrel::Object& object) {
  const auto index = static_cast<std::size_t>(object.kind_id());
  py::object& text = package().kinds.at(index);
  if (!text) {
    text = py::reinterpret_steal<py::object>(latin1(object.kind()));
    if (!text) throw py::error_already_set();
    PyUnicode_InternInPlace(&text.ptr());
  }
  return new_ref(text.ptr());
}

py::object object_to_python(const tindrel::Object& object) {
  // Most objects have no children: asking for them would copy the tree's handle.
  py::tuple held(0);
  if (object.subtree_size() > 1) {
    std::vector<py::object> made;
    for (const tindrel::Object& child : object.children()) made.push_back(object_to_python(child));
    held = py::tuple(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      PyTuple_SET_ITEM(held.ptr(), static_cast<Py_ssize_t>(i), made[i].release().ptr());
    }
    PyObject_GC_UnTrack(held.ptr());  // it holds objects alone, which hold no cycle
  }
  const std::optional<std::string_view> name = object.name();
  const std::optional<std::uint32_t> target = object.target();
  return make_instance(
      package().object,
      {PyLong_FromUnsignedLong(object.address()), PyLong_FromUnsignedLong(object.size()),
       PyLong_FromUnsignedLong(object.end()), kind_of(object), latin1(object.text()),
       PyBool_FromLong(object.failed()), PyBool_FromLong(object.wraps()),
       name ? latin1(*name) : new_ref(Py_None),
       target ? PyLong_FromUnsignedLong(*target) : new_ref(Py_None), held.release().ptr()});
}

PyObject* label_of(const tindrel::Entry& entry) {
  return entry.label ? latin1(*entry.label) : new_ref(Py_None);
}

// One of the library's names of a small enum, as a str made at _register.
template <std::size_t N, typename Enum>
PyObject* name_of(const std::array<py::object, N>& names, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  // The library's "" for a value outside the enum, should one ever come.
  if (index >= N) return latin1(tindrel::to_string(value));
  return new_ref(names[index].ptr());
}

py::object instruction_to_python(const tindrel::Instruction& instruction) {
  return make_instance(
      package().instruction,
      {PyLong_FromUnsignedLong(instruction.address), PyLong_FromUnsignedLong(instruction.size),
       latin1(instruction.text),
       instruction.target ? PyLong_FromUnsignedLong(*instruction.target) : new_ref(Py_None),
       name_of(package().flows, instruction.flow)});
}

// The int in a slot of an instance made here, shared by another field.
template <std::size_t N>
PyObject* slot_of(const SlotLayout<N>& layout, const py::object& made, std::size_t field) {
  return new_ref(
      *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(made.ptr()) + layout.offsets[field]));
}

py::object entry_to_python(const tindrel::Entry& entry) {
  const Package& made = package();
  // A code view's rows other than objects hold no object; an instruction row
  // holds its instruction.
  py::object object = py::none();
  py::object instruction = py::none();
  PyObject* address = nullptr;
  if (entry.row == tindrel::Row::kObject) {
    object = object_to_python(entry.object);
    // The entry's address is its object's: one int serves both.
    if (entry.address == entry.object.address()) address = slot_of(made.object, object, kAddress);
  } else if (entry.row == tindrel::Row::kInstruction) {
    instruction = instruction_to_python(entry.instruction);
    if (entry.address == entry.instruction.address) {
      address = slot_of(made.instruction, instruction, kInstructionAddress);
    }
  }
  if (address == nullptr) address = PyLong_FromUnsignedLong(entry.address);
  return make_instance(made.entry, {address, label_of(entry), PyLong_FromUnsignedLong(entry.level),
                                    object.release().ptr(), name_of(made.rows, entry.row),
                                    instruction.release().ptr()});
}

// A batch of a walk's object rows copied out flat while the walk decodes
// without the GIL: the conversion, after the GIL comes back on what may be a
// cold cache, then reads one array and one text in order instead of a tree
// and a text for every entry.
struct FlatObject {
  std::uint32_t address, size, end, target;
  std::uint32_t text_begin, text_size, name_begin, name_size;
  std::uint32_t subtree;  // objects in its subtree, itself included
  std::uint8_t kind;
  std::uint8_t flags;
};
struct FlatEntry {
  std::uint32_t address, level, label_begin, label_size;
  std::uint32_t slot;  // the first object, or for another row the entry's place in the batch
  tindrel::Row row;
  std::uint8_t flags;
};
constexpr std::uint8_t kFlatFailed = 1, kFlatWraps = 2, kFlatTarget = 4, kFlatName = 8,
                       kFlatLabel = 16;

struct FlatBatch {
  std::vector<FlatEntry> entries;
  std::vector<FlatObject> objects;
  std::string text;
  void clear() {
    entries.clear();
    objects.clear();
    text.clear();
  }
};

std::uint32_t flat_text(FlatBatch& batch, std::string_view bytes) {
  const auto begin = static_cast<std::uint32_t>(batch.text.size());
  batch.text.append(bytes);
  return begin;
}

// The object's subtree, depth first. A child's text and name are slices of
// the top object's text, so each is kept as its place in that text.
void flatten_object(FlatBatch& batch, const tindrel::Object& top) {
  const std::size_t count = top.subtree_size();
  const std::string_view whole = top.text();
  const std::uint32_t base = flat_text(batch, whole);
  const auto place = [&](std::string_view part, std::uint32_t& begin, std::uint32_t& size) {
    size = static_cast<std::uint32_t>(part.size());
    if (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size()) {
      begin = base + static_cast<std::uint32_t>(part.data() - whole.data());
    } else {
      begin = flat_text(batch, part);
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const tindrel::Object object = i == 0 ? top : top.subtree_at(i);
    FlatObject& flat = batch.objects.emplace_back();
    flat.address = object.address();
    flat.size = object.size();
    flat.end = object.end();
    flat.subtree = static_cast<std::uint32_t>(object.subtree_size());
    flat.kind = static_cast<std::uint8_t>(object.kind_id());
    flat.flags = static_cast<std::uint8_t>((object.failed() ? kFlatFailed : 0) |
                                           (object.wraps() ? kFlatWraps : 0));
    const std::optional<std::uint32_t> target = object.target();
    flat.target = target.value_or(0);
    if (target) flat.flags |= kFlatTarget;
    if (i == 0) {
      flat.text_begin = base;
      flat.text_size = static_cast<std::uint32_t>(whole.size());
    } else {
      place(object.text(), flat.text_begin, flat.text_size);
    }
    const std::optional<std::string_view> name = object.name();
    flat.name_begin = flat.name_size = 0;
    if (name) {
      flat.flags |= kFlatName;
      place(*name, flat.name_begin, flat.name_size);
    }
  }
}

void flatten_entry(FlatBatch& batch, const tindrel::Entry& entry, std::uint32_t slot) {
  FlatEntry flat{.address = entry.address,
                 .level = entry.level,
                 .label_begin = 0,
                 .label_size = 0,
                 .slot = slot,
                 .row = entry.row,
                 .flags = 0};
  if (entry.label) {
    flat.flags = kFlatLabel;
    flat.label_begin = flat_text(batch, *entry.label);
    flat.label_size = static_cast<std::uint32_t>(entry.label->size());
  }
  if (entry.row == tindrel::Row::kObject) {
    flat.slot = static_cast<std::uint32_t>(batch.objects.size());
    flatten_object(batch, entry.object);
  }
  batch.entries.push_back(flat);
}

PyObject* flat_latin1(const FlatBatch& batch, std::uint32_t begin, std::uint32_t size) {
  return PyUnicode_DecodeLatin1(batch.text.data() + begin, static_cast<Py_ssize_t>(size), nullptr);
}

PyObject* flat_kind(std::uint8_t kind) {
  const auto index = static_cast<std::size_t>(kind);
  py::object& text = package().kinds.at(index);
  if (!text) {
    text = py::reinterpret_steal<py::object>(latin1(tindrel::kind_name(tindrel::Kind{kind})));
    if (!text) throw py::error_already_set();
    PyUnicode_InternInPlace(&text.ptr());
  }
  return new_ref(text.ptr());
}

// An int, the one already made when it is the same number: an entry's
// address is mostly the end of the one before.
PyObject* shared_int(std::uint32_t value, PyObject*& last, std::uint32_t& last_value) {
  if (last != nullptr && last_value == value) return new_ref(last);
  PyObject* made = PyLong_FromUnsignedLong(value);
  if (made == nullptr) return nullptr;
  Py_XDECREF(last);
  last = new_ref(made);
  last_value = value;
  return made;
}

struct SharedInts {
  PyObject* last = nullptr;
  std::uint32_t value = 0;
  SharedInts() = default;
  SharedInts(const SharedInts&) = delete;
  SharedInts& operator=(const SharedInts&) = delete;
  ~SharedInts() { Py_XDECREF(last); }
  PyObject* get(std::uint32_t number) { return shared_int(number, last, value); }
};

py::object flat_object_to_python(const FlatBatch& batch, std::size_t index, SharedInts& ints) {
  const FlatObject& flat = batch.objects[index];
  py::tuple held(0);
  if (flat.subtree > 1) {
    std::vector<py::object> made;
    for (std::size_t child = index + 1; child < index + flat.subtree;
         child += batch.objects[child].subtree) {
      made.push_back(flat_object_to_python(batch, child, ints));
    }
    held = py::tuple(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      PyTuple_SET_ITEM(held.ptr(), static_cast<Py_ssize_t>(i), made[i].release().ptr());
    }
    PyObject_GC_UnTrack(held.ptr());  // it holds objects alone, which hold no cycle
  }
  PyObject* address = ints.get(flat.address);
  PyObject* end = ints.get(flat.end);
  return make_instance(
      package().object,
      {address, PyLong_FromUnsignedLong(flat.size), end, flat_kind(flat.kind),
       flat_latin1(batch, flat.text_begin, flat.text_size),
       PyBool_FromLong((flat.flags & kFlatFailed) != 0),
       PyBool_FromLong((flat.flags & kFlatWraps) != 0),
       (flat.flags & kFlatName) != 0 ? flat_latin1(batch, flat.name_begin, flat.name_size)
                                     : new_ref(Py_None),
       (flat.flags & kFlatTarget) != 0 ? PyLong_FromUnsignedLong(flat.target) : new_ref(Py_None),
       held.release().ptr()});
}

// An object row from the flat batch; other rows from the walk's own entry.
py::object flat_entry_to_python(const FlatBatch& batch, const FlatEntry& flat,
                                std::span<const tindrel::Entry> entries, SharedInts& ints) {
  if (flat.row != tindrel::Row::kObject) return entry_to_python(entries[flat.slot]);
  const Package& made = package();
  py::object object = flat_object_to_python(batch, flat.slot, ints);
  PyObject* address = flat.address == batch.objects[flat.slot].address
                          ? slot_of(made.object, object, kAddress)
                          : PyLong_FromUnsignedLong(flat.address);
  return make_instance(
      made.entry,
      {address,
       (flat.flags & kFlatLabel) != 0 ? flat_latin1(batch, flat.label_begin, flat.label_size)
                                      : new_ref(Py_None),
       PyLong_FromUnsignedLong(flat.level), object.release().ptr(),
       new_ref(made.rows[static_cast<std::size_t>(flat.row)].ptr()), new_ref(Py_None)});
}

void set_item(PyObject* dict, const py::object& key, PyObject* value) {
  if (value == nullptr) throw py::error_already_set();
  const int failed = PyDict_SetItem(dict, key.ptr(), value);
  Py_DECREF(value);
  if (failed != 0) throw py::error_already_set();
}

// The flat records of an entry's tree, depth first: the object's fields as
// to_dict gives them, without children, and where it stands.
void append_records(const tindrel::Object& object, const tindrel::Entry& entry, std::uint32_t depth,
                    PyObject* parent, std::vector<py::object>& out) {
  const Package& made = package();
  py::object record = py::reinterpret_steal<py::object>(PyDict_New());
  if (!record) throw py::error_already_set();
  PyObject* dict = record.ptr();
  set_item(dict, made.record_keys[kKeyEntry], PyLong_FromUnsignedLong(entry.address));
  set_item(dict, made.record_keys[kKeyLabel], label_of(entry));
  set_item(dict, made.record_keys[kKeyLevel], PyLong_FromUnsignedLong(entry.level));
  set_item(dict, made.record_keys[kKeyDepth], PyLong_FromUnsignedLong(depth));
  set_item(dict, made.record_keys[kKeyParent], new_ref(parent));
  PyObject* address = PyLong_FromUnsignedLong(object.address());
  if (address == nullptr) throw py::error_already_set();
  const py::object own_address = py::reinterpret_steal<py::object>(address);
  const std::optional<std::string_view> name = object.name();
  const std::optional<std::uint32_t> target = object.target();
  set_item(dict, made.object_keys[kAddress], new_ref(address));
  set_item(dict, made.object_keys[kSize], PyLong_FromUnsignedLong(object.size()));
  set_item(dict, made.object_keys[kEnd], PyLong_FromUnsignedLong(object.end()));
  set_item(dict, made.object_keys[kKind], kind_of(object));
  set_item(dict, made.object_keys[kText], latin1(object.text()));
  set_item(dict, made.object_keys[kFailed], PyBool_FromLong(object.failed()));
  set_item(dict, made.object_keys[kWraps], PyBool_FromLong(object.wraps()));
  set_item(dict, made.object_keys[kName], name ? latin1(*name) : new_ref(Py_None));
  set_item(dict, made.object_keys[kTarget],
           target ? PyLong_FromUnsignedLong(*target) : new_ref(Py_None));
  out.push_back(std::move(record));
  if (object.subtree_size() == 1) return;
  for (const tindrel::Object& child : object.children()) {
    append_records(child, entry, depth + 1, address, out);
  }
}

// ---------------------------------------------------------------------------
// Failures.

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
    case tindrel::StatusCode::kInvalidState:
      throw py::value_error(status.message());
    case tindrel::StatusCode::kLoadFailed:
      raise_with(package().load_error, status);
    case tindrel::StatusCode::kReadLimit:
    case tindrel::StatusCode::kTextLimit:
      raise_with(package().limit_error, status);
    case tindrel::StatusCode::kOutOfMemory:
      break;
  }
  PyErr_SetString(PyExc_MemoryError, status.message().c_str());
  throw py::error_already_set();
}

std::string type_name(const py::handle& value) {
  return std::string(py::str(value.get_type().attr("__name__")));
}

// A whole number argument from 0 to `most`, or a sentence saying why not.
std::uint64_t to_unsigned(const py::handle& value, const char* what, std::uint64_t most) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(what) + " must be an int, not " + type_name(value));
  }
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || number < 0 || static_cast<unsigned long long>(number) > most) {
    char most_text[24];
    std::snprintf(most_text, sizeof most_text, "0x%llX", static_cast<unsigned long long>(most));
    throw py::value_error(std::string(what) + " must be 0 to " + most_text + ", not " +
                          std::string(py::str(value)));
  }
  return static_cast<std::uint64_t>(number);
}

std::uint32_t to_u32(const py::handle& value, const char* what) {
  return static_cast<std::uint32_t>(to_unsigned(value, what, 0xFFFFFFFFu));
}

// Thrown through the library from a callback when a signal's handler raised:
// the Python error is then already set.
struct Interrupted {};

// Runs Python's signal handlers now and then while the GIL is let go, on the
// main thread only (the one Python runs them on), so that Ctrl-C stops a long
// call. Throws Interrupted when a handler raised.
class SignalWatch {
 public:
  SignalWatch() : main_(PyThread_get_thread_ident() == package().main_thread) {}
  void poll() {
    if (!main_) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(20);
    const py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) throw Interrupted{};
  }

 private:
  bool main_;
  Clock::time_point next_ = Clock::now() + std::chrono::milliseconds(20);
};

// Runs `work` without the GIL; a signal's exception raised meanwhile is
// raised here.
template <typename Work>
auto without_gil(Work&& work) {
  try {
    const py::gil_scoped_release unlocked;
    return work();
  } catch (const Interrupted&) {
    throw py::error_already_set();
  }
}

// Takes `lock` (the GIL let go), watching for signals while another thread
// holds it.
void take(std::timed_mutex& lock, SignalWatch& watch) {
  while (!lock.try_lock_for(std::chrono::milliseconds(5))) watch.poll();
}

// ---------------------------------------------------------------------------
// Inputs.

std::string bytes_argument(const py::handle& value, const char* what) {
  Py_buffer view;
  if (PyUnicode_Check(value.ptr()) || PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) != 0) {
    PyErr_Clear();
    throw py::type_error(std::string(what) +
                         " must be bytes-like (bytes, bytearray, memoryview), "
                         "not " +
                         type_name(value));
  }
  std::string bytes(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  PyBuffer_Release(&view);
  return bytes;
}

std::string name_argument(const py::handle& name) {
  if (name.is_none()) return {};
  if (PyUnicode_Check(name.ptr())) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(name.ptr());
    if (encoded == nullptr) throw py::error_already_set();
    return py::cast<std::string>(py::reinterpret_steal<py::bytes>(encoded));
  }
  if (PyBytes_Check(name.ptr())) return py::cast<std::string>(name);
  throw py::type_error("name must be a str, bytes or None, not " + type_name(name));
}

template <typename Handle, typename Load>
Handle load_with(Load load) {
  Handle loaded;
  const tindrel::Status status = without_gil([&] { return load(loaded); });
  check(status);
  return loaded;
}

// ---------------------------------------------------------------------------
// The decoder.

struct PyDecoder {
  PyDecoder(const tindrel::Symbols& symbols, const tindrel::Image& image, int generation,
            const tindrel::Limits& limits, bool text, tindrel::CodeView code)
      : decoder(symbols, image, generation) {
    decoder.set_limits(limits);
    decoder.set_text(text);
    decoder.set_code(code);
  }
  // The decoding calls are for one thread at a time: Python threads take turns.
  std::timed_mutex busy;
  tindrel::Decoder decoder;
  bool met_later_prologs = false;  // of the last call
};

// Runs a call of the decoder's without the GIL, in its turn, watching for
// signals; notes the generation hint of the call.
template <typename Work>
auto decoder_call(PyDecoder& self, Work&& work) {
  return without_gil([&] {
    SignalWatch watch;
    take(self.busy, watch);
    const std::lock_guard<std::timed_mutex> turn(self.busy, std::adopt_lock);
    auto result = work(watch);
    self.met_later_prologs = self.decoder.met_later_prologs();
    return result;
  });
}

constexpr std::array<tindrel::CodeView, 3> kCodeViews = {
    tindrel::CodeView::kHex, tindrel::CodeView::kAsm, tindrel::CodeView::kFlow};

// A code view by the library's name of it, or a sentence saying why not.
tindrel::CodeView code_view_of(const py::handle& value) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error("code must be a str, not " + type_name(value));
  }
  std::string names;
  for (std::size_t i = 0; i < kCodeViews.size(); ++i) {
    // Compared without encoding: any str, lone surrogates included, is an answer.
    const std::string view(tindrel::to_string(kCodeViews[i]));
    if (PyUnicode_CompareWithASCIIString(value.ptr(), view.c_str()) == 0) return kCodeViews[i];
    names += i == 0 ? "" : i + 1 == kCodeViews.size() ? " or " : ", ";
    names += view;
  }
  throw py::value_error("the code view must be " + names + ", not " + std::string(py::repr(value)));
}

// A range's length as the library takes it: None is one object.
std::optional<std::uint32_t> length_of(const py::handle& length) {
  if (length.is_none()) return std::nullopt;
  return to_u32(length, "length");
}

// ---------------------------------------------------------------------------
// Walks.

enum class WalkOutput { kEntries, kRecords };

// The walks of every thread that are making a batch now, counted from the
// moment one begins until it has been converted.
std::atomic<int> walks_refilling{0};
class Refilling {
 public:
  Refilling() : others_(walks_refilling.fetch_add(1, std::memory_order_relaxed)) {}
  ~Refilling() { walks_refilling.fetch_sub(1, std::memory_order_relaxed); }
  Refilling(const Refilling&) = delete;
  Refilling& operator=(const Refilling&) = delete;
  [[nodiscard]] bool crowded() const { return others_ > 0; }

 private:
  int others_;
};

// Entries pulled in batches: a batch is decoded without the GIL, in the walk's
// turn, and numbered; batches are handed out in their order, whichever thread
// decoded them. Entries are made into Python objects one at a time as they
// are pulled, from the batch's flat copy: an object is then made just before
// it is used, while the cache still holds it, however many walks take turns.
struct PyWalk {
  // Guarded by `busy`.
  std::timed_mutex busy;
  tindrel::Walk walk;
  std::uint64_t batches_made = 0;
  bool walk_ended = false;
  std::optional<std::uint64_t> last_batch;  // the number of the batch that ended the walk

  // A batch's storage: the entries the walk decoded into, their flat copy,
  // and how many it holds.
  struct Storage {
    std::vector<tindrel::Entry> entries;
    FlatBatch flat;
    std::size_t filled = 0;
  };

  // Guarded by the GIL.
  WalkOutput output = WalkOutput::kEntries;
  std::deque<py::object> ready;  // records made, in order
  std::map<std::uint64_t, std::vector<py::object>> converted;
  std::map<std::uint64_t, std::shared_ptr<Storage>> decoded;  // entries' batches to hand out
  std::shared_ptr<Storage> current;  // the batch being handed out, with the next entry's place
  std::size_t current_at = 0;
  std::uint64_t next_batch = 0;
  std::optional<std::uint64_t> known_last;  // last_batch, once a refill has seen it
  // The storage of batches handed out, for the batches to come; one still
  // held elsewhere (an entry being made) waits until it is free.
  std::vector<std::shared_ptr<Storage>> spare;
  SharedInts ints;
  bool finished = false;
  tindrel::Status status;  // the walk's, once it has ended
  bool later = false;
  py::object met_later_prologs = py::none();  // None until the walk has ended

  // A batch: entries enough that letting the GIL go is rare, and no more
  // than a few milliseconds of decoding, so that signals are seen promptly.
  static constexpr std::size_t kBatchEntries = 1024;
  static constexpr auto kBatchTime = std::chrono::milliseconds(5);
  // While other walks are between batches too, threads hand the GIL to one
  // another at every batch: larger batches then make fewer handovers.
  static constexpr std::size_t kCrowdedBatchEntries = 16384;
  // Signals are looked at every so many entries made.
  static constexpr std::size_t kEntriesBetweenSignals = 256;

  // The next entry or record, or a null object once the walk is over.
  py::object pull() {
    for (;;) {
      if (!ready.empty()) {
        py::object out = std::move(ready.front());
        ready.pop_front();
        return out;
      }
      if (current != nullptr && current_at < current->filled) {
        // Signals are seen before an entry is taken, so that a
        // KeyboardInterrupt loses none.
        if (current_at % kEntriesBetweenSignals == kEntriesBetweenSignals - 1 &&
            PyErr_CheckSignals() != 0)
          throw py::error_already_set();
        // Its place is taken first: a call made while it is made (by a
        // finaliser, or a thread let in) takes the next entry.
        const std::shared_ptr<Storage> held = current;
        const std::size_t at = current_at++;
        const std::span<const tindrel::Entry> entries =
            std::span(held->entries).first(held->filled);
        return flat_entry_to_python(held->flat, held->flat.entries[at], entries, ints);
      }
      if (current != nullptr) {
        spare.push_back(std::move(current));
        current = nullptr;
      }
      if (const auto found = decoded.find(next_batch); found != decoded.end()) {
        current = std::move(found->second);
        current_at = 0;
        decoded.erase(found);
        ++next_batch;
        continue;
      }
      if (finished) return {};
      if (known_last && next_batch > *known_last) {
        finish();
        continue;
      }
      refill();
    }
  }

  py::object next() {
    py::object out = pull();
    if (!out) throw py::stop_iteration();
    return out;
  }

  // A spare storage no entry being made still reads, or a new one.
  std::shared_ptr<Storage> take_storage() {
    for (auto it = spare.begin(); it != spare.end(); ++it) {
      if (it->use_count() == 1) {
        std::shared_ptr<Storage> free = std::move(*it);
        spare.erase(it);
        return free;
      }
    }
    return std::make_shared<Storage>();
  }

  void refill() {
    // A batch's entries are decoded into the storage of an earlier batch, so
    // that the walk reuses its trees instead of making new ones.
    const std::shared_ptr<Storage> storage = take_storage();
    std::vector<tindrel::Entry>& entries = storage->entries;
    FlatBatch& flat = storage->flat;
    std::size_t filled = 0;
    std::optional<std::uint64_t> number;
    std::optional<std::uint64_t> last;
    const Refilling refilling;
    const std::size_t most = refilling.crowded() ? kCrowdedBatchEntries : kBatchEntries;
    without_gil([&] {
      SignalWatch watch;
      take(busy, watch);
      const std::lock_guard<std::timed_mutex> turn(busy, std::adopt_lock);
      if (walk_ended) {
        last = last_batch;
        return 0;
      }
      number = batches_made++;
      const Clock::time_point stop = Clock::now() + kBatchTime;
      if (entries.size() < most) entries.resize(most);
      flat.clear();
      while (filled < most) {
        if (!walk.next(entries[filled])) {
          walk_ended = true;
          last_batch = *number;
          break;
        }
        if (output == WalkOutput::kEntries) {
          flatten_entry(flat, entries[filled], static_cast<std::uint32_t>(filled));
        }
        ++filled;
        if (filled % 64 == 0 && Clock::now() >= stop) break;
      }
      last = last_batch;
      return 0;
    });
    storage->filled = filled;
    if (last) known_last = last;
    if (!number) {
      // Every batch is made; another thread is handing one out.
      spare.push_back(storage);
      without_gil([] {
        std::this_thread::yield();
        return 0;
      });
      return;
    }
    if (output == WalkOutput::kEntries) {
      decoded.emplace(*number, storage);
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      return;
    }
    std::vector<py::object> made;
    try {
      made.reserve(filled);
      for (const tindrel::Entry& entry : std::span(entries).first(filled)) {
        // A code view's other rows hold no object.
        if (entry.row == tindrel::Row::kObject) {
          append_records(entry.object, entry, 0, Py_None, made);
        }
      }
    } catch (...) {
      // The batch is lost, but the walk goes on for other threads.
      spare.push_back(storage);
      converted.emplace(*number, std::vector<py::object>{});
      deliver();
      throw;
    }
    spare.push_back(storage);
    converted.emplace(*number, std::move(made));
    deliver();
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

  void deliver() {
    for (auto found = converted.find(next_batch); found != converted.end();
         found = converted.find(next_batch)) {
      for (py::object& made : found->second) ready.push_back(std::move(made));
      converted.erase(found);
      ++next_batch;
    }
  }

  // Every entry is handed out: the walk's status and hint, once.
  void finish() {
    finished = true;
    spare.clear();
    current = nullptr;
    {
      const py::gil_scoped_release unlocked;
      const std::lock_guard<std::timed_mutex> turn(busy);
      status = walk.status();
      later = walk.met_later_prologs();
    }
    met_later_prologs = py::bool_(later);
    if (later) warn_generation();
    check(status);
  }

  void warn_generation() const;
  int generation = 0;
};

std::string generation_hint(int generation) {
  return tindrel::later_prologs_warning(generation);
}

void warn_about(int generation) {
  const std::string message = generation_hint(generation);
  if (PyErr_WarnEx(package().generation_warning.ptr(), message.c_str(), 1) != 0) {
    throw py::error_already_set();
  }
}

void PyWalk::warn_generation() const {
  warn_about(generation);
}

// The walk's iterator slot: a for loop reaches the walk without pybind11's
// call machinery, which would cost more than handing out an entry. Null with
// no error set is the walk's end.
PyObject* walk_iternext(PyObject* self) {
  try {
    // The instance's own pointer where pybind11 keeps it inline, without the
    // type look-up of a cast; the cast otherwise (and its error for a walk
    // that was never made).
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    void* held = inst->simple_layout && inst->simple_holder_constructed
                     ? inst->simple_value_holder[0]
                     : nullptr;
    PyWalk& walk = held != nullptr ? *static_cast<PyWalk*>(held) : py::handle(self).cast<PyWalk&>();
    return walk.pull().release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

// The __new__ of the module's handles: they are made by its calls only.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "%s objects are made by the tindrel package's calls",
               type->tp_name);
  return nullptr;
}

std::unique_ptr<PyWalk> start_walk(PyDecoder& self, std::uint32_t start,
                                   std::optional<std::uint32_t> length, WalkOutput output) {
  auto walk = std::make_unique<PyWalk>();
  walk->output = output;
  walk->generation = self.decoder.generation();
  const tindrel::Status status = decoder_call(self, [&](SignalWatch&) {
    walk->walk = self.decoder.walk(start, length);
    return walk->walk.status();
  });
  check(status);
  return walk;
}

// ---------------------------------------------------------------------------
// Where used.

struct Hit {
  std::uint32_t entry;
  tindrel::Object object;
  tindrel::Role role;
};

// ---------------------------------------------------------------------------
// Disassembly.

// A sweep in batches, each in the decoder's turn without the GIL and made
// into values with it, so that a long sweep lets other threads in and sees
// signals between batches. Each batch ends by stopping the library's sweep
// at the instruction after its last, where the next batch starts: a sweep
// reads each instruction from its address alone, so the batches make one
// sweep.
py::list disassemble(PyDecoder& self, std::uint32_t start, std::uint32_t end) {
  static constexpr std::size_t kBatchInstructions = 4096;
  static constexpr auto kBatchTime = std::chrono::milliseconds(5);
  py::list out;
  std::vector<tindrel::Instruction> batch;
  std::optional<std::uint32_t> at = start;
  while (at) {
    std::size_t filled = 0;
    const std::uint32_t from = *at;
    at.reset();
    const tindrel::Status status = decoder_call(self, [&](SignalWatch&) {
      const Clock::time_point stop = Clock::now() + kBatchTime;
      return self.decoder.disassemble(from, end, [&](const tindrel::Instruction& instruction) {
        if (filled == kBatchInstructions || (filled % 64 == 63 && Clock::now() >= stop)) {
          at = instruction.address;
          return false;
        }
        if (filled == batch.size()) {
          batch.push_back(instruction);
        } else {
          batch[filled] = instruction;  // reuses the text's room
        }
        ++filled;
        return true;
      });
    });
    check(status);
    for (const tindrel::Instruction& instruction : std::span(batch).first(filled)) {
      const py::object made = instruction_to_python(instruction);
      if (PyList_Append(out.ptr(), made.ptr()) != 0) throw py::error_already_set();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  return out;
}

// ---------------------------------------------------------------------------
// The command line, run in this process.

int run_command_line(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  const tindrel::RunOutput output{
      .out = tindrel::platform_write_stdout,
      .err = tindrel::platform_write_stderr,
  };
  const py::gil_scoped_release unlocked;
  return tindrel::run_tindrel(views, tindrel::run_disk_inputs(), output);
}

}  // namespace

PYBIND11_MODULE(_tindrel, m) {
  m.doc() = "The compiled core of the tindrel package; use the package.";
  m.attr("__version__") = std::string(tindrel::version());

  m.def(
      "_register",
      [](py::object object_type, py::object entry_type, py::object reference_type,
         py::object instruction_type, py::object error, py::object load_error,
         py::object limit_error, py::object generation_warning) {
        Package& made = package();
        layout_of(made.object, std::move(object_type), kObjectNames);
        layout_of(made.entry, std::move(entry_type), kEntryNames);
        layout_of(made.reference, std::move(reference_type), kReferenceNames);
        layout_of(made.instruction, std::move(instruction_type), kInstructionNames);
        const auto interned = [](std::string_view name) {
          py::str text(std::string{name});
          PyUnicode_InternInPlace(&text.ptr());
          return text;
        };
        for (std::size_t i = 0; i < kRowCount; ++i) {
          made.rows[i] = interned(tindrel::to_string(static_cast<tindrel::Row>(i)));
        }
        for (std::size_t i = 0; i < kFlowCount; ++i) {
          made.flows[i] = interned(tindrel::to_string(static_cast<tindrel::Flow>(i)));
        }
        made.error = std::move(error);
        made.load_error = std::move(load_error);
        made.limit_error = std::move(limit_error);
        made.generation_warning = std::move(generation_warning);
        for (std::size_t i = 0; i < kObjectFields; ++i) {
          made.object_keys[i] = py::str(kObjectNames[i]);
        }
        for (std::size_t i = 0; i < kRecordKeys; ++i) {
          made.record_keys[i] = py::str(kRecordKeyNames[i]);
        }
        made.use = py::str(std::string(tindrel::to_string(tindrel::Role::kUse)));
        made.definition = py::str(std::string(tindrel::to_string(tindrel::Role::kDefinition)));
        made.main_thread = py::cast<unsigned long>(
            py::module_::import("threading").attr("main_thread")().attr("ident"));
        made.ready = true;
      },
      "The package's classes, which the module fills, and its exceptions.");

  py::class_<tindrel::Symbols> symbols_class(m, "SymbolTable", "A loaded linker file.");
  symbols_class.def("__len__", &tindrel::Symbols::size)
      .def("records",
           [](const tindrel::Symbols& symbols) {
             py::list out(symbols.size());
             for (std::size_t i = 0; i < symbols.size(); ++i) {
               const tindrel::Symbol symbol = symbols.at(i);
               PyObject* name = latin1(symbol.name);
               if (name == nullptr) throw py::error_already_set();
               out[i] = py::make_tuple(py::reinterpret_steal<py::str>(name), symbol.address);
             }
             return out;
           })
      .def("name_at",
           [](const tindrel::Symbols& symbols, const py::handle& address) -> py::object {
             const auto name = symbols.name_at(to_u32(address, "address"));
             return py::reinterpret_steal<py::object>(optional_latin1(name));
           })
      .def("addresses", [](const tindrel::Symbols& symbols, const py::bytes& name) {
        return symbols.find(static_cast<std::string>(name));
      });

  py::class_<tindrel::Image> image_class(m, "ImageData", "A loaded object file.");
  image_class.def("__len__", &tindrel::Image::size)
      .def("nibbles", [](const tindrel::Image& image, const py::handle& start_value,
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
      });

  m.def("load_symbols_path", [](const py::bytes& path) {
    const std::string name = path;
    return load_with<tindrel::Symbols>(
        [&](tindrel::Symbols& out) { return tindrel::load_symbols(name, out); });
  });
  m.def("load_image_path", [](const py::bytes& path) {
    const std::string name = path;
    return load_with<tindrel::Image>(
        [&](tindrel::Image& out) { return tindrel::load_image(name, out); });
  });
  m.def("load_symbols_bytes", [](const py::handle& data, const py::handle& name) {
    const std::string bytes = bytes_argument(data, "data");
    const std::string shown = name_argument(name);
    return load_with<tindrel::Symbols>([&](tindrel::Symbols& out) {
      return tindrel::load_symbols_bytes(std::as_bytes(std::span(bytes)), out, shown);
    });
  });
  m.def("load_image_bytes", [](const py::handle& data, const py::handle& name) {
    const std::string bytes = bytes_argument(data, "data");
    const std::string shown = name_argument(name);
    return load_with<tindrel::Image>([&](tindrel::Image& out) {
      return tindrel::load_image_bytes(std::as_bytes(std::span(bytes)), out, shown);
    });
  });

  py::class_<PyWalk> walk_class(
      m, "Walk",
      "The listing's entries (Entry), decoded a batch at a time as they are "
      "pulled. Any number of threads may pull from one walk: each entry goes to "
      "one of them, in order. A top-level secondary is an entry of kind DOCOL, "
      "size 5 and text '::' with no children; its body's objects follow as "
      "entries of their own, then its ';'. Decoder.decode(entry.address) gives "
      "the whole object.");
  walk_class.def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyWalk::next)
      .def_property_readonly(
          "met_later_prologs", [](const PyWalk& walk) { return walk.met_later_prologs; },
          "None while the walk goes on; once it has ended, whether it met prologs of a later "
          "generation (a GenerationWarning was then issued).");
  reinterpret_cast<PyTypeObject*>(walk_class.ptr())->tp_iternext = walk_iternext;

  py::class_<PyDecoder> decoder_class(m, "DecoderCore", "The library's decoder.");
  m.def(
      "make_decoder",
      [](const tindrel::Symbols& symbols, const tindrel::Image& image, const py::handle& generation,
         const py::handle& reads_per_nibble, const py::handle& reads_base,
         const py::handle& text_bytes, bool text, const py::handle& code) {
        const auto most = std::numeric_limits<std::uint64_t>::max();
        tindrel::Limits limits{
            .reads_per_nibble = to_unsigned(reads_per_nibble, "reads_per_nibble", most),
            .reads_base = to_unsigned(reads_base, "reads_base", most),
            .text_bytes = to_u32(text_bytes, "text_bytes")};
        // The library says which generations it takes; one beyond an
        // int is beyond them as well.
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(generation.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
        constexpr long kMost = std::numeric_limits<int>::max();
        const long clipped = overflow != 0 ? overflow * kMost : std::clamp(value, -kMost, kMost);
        const tindrel::CodeView view = code_view_of(code);
        auto made = std::make_unique<PyDecoder>(symbols, image, static_cast<int>(clipped), limits,
                                                text, view);
        check(made->decoder.status());
        return made;
      },
      py::arg("symbols"), py::arg("image"), py::arg("generation"), py::arg("reads_per_nibble"),
      py::arg("reads_base"), py::arg("text_bytes"), py::arg("text"), py::arg("code"));
  decoder_class
      .def_property_readonly("text", [](const PyDecoder& self) { return self.decoder.text(); })
      .def_property_readonly("generation",
                             [](const PyDecoder& self) { return self.decoder.generation(); })
      .def_property_readonly(
          "code", [](const PyDecoder& self) { return std::string(to_string(self.decoder.code())); })
      .def_property_readonly("limits",
                             [](const PyDecoder& self) {
                               const tindrel::Limits& limits = self.decoder.limits();
                               return py::make_tuple(limits.reads_per_nibble, limits.reads_base,
                                                     limits.text_bytes);
                             })
      .def_property_readonly("met_later_prologs",
                             [](const PyDecoder& self) { return self.met_later_prologs; })
      .def("decode",
           [](PyDecoder& self, const py::handle& address_value) {
             const std::uint32_t address = to_u32(address_value, "address");
             tindrel::Object object;
             check(decoder_call(
                 self, [&](SignalWatch&) { return self.decoder.decode(address, object); }));
             return object_to_python(object);
           })
      .def("listing",
           [](PyDecoder& self, const py::handle& start_value, const py::handle& length_value) {
             const std::uint32_t start = to_u32(start_value, "start");
             std::optional<std::uint32_t> length;
             if (!length_value.is_none()) length = to_u32(length_value, "length");
             py::object out;
             const tindrel::Status status = decoder_call(self, [&](SignalWatch& watch) {
               self.decoder.set_progress([&watch](std::uint32_t) { watch.poll(); });
               tindrel::Status listed;
               try {
                 // The pieces go straight into the bytes object, copied once
                 // and without the GIL: nothing else sees it until it returns.
                 listed = self.decoder.write_listing_pieces(
                     start, length, [&](std::span<const std::string_view> pieces) {
                       std::size_t total = 0;
                       for (const std::string_view piece : pieces) total += piece.size();
                       char* into = nullptr;
                       {
                         const py::gil_scoped_acquire locked;
                         out = py::reinterpret_steal<py::object>(
                             PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total)));
                         if (!out) throw py::error_already_set();
                         into = PyBytes_AS_STRING(out.ptr());
                       }
                       for (const std::string_view piece : pieces) {
                         std::memcpy(into, piece.data(), piece.size());
                         into += piece.size();
                       }
                     });
               } catch (...) {
                 self.decoder.set_progress(nullptr);
                 throw;
               }
               self.decoder.set_progress(nullptr);
               return listed;
             });
             check(status);
             return out;
           })
      .def("disassemble",
           [](PyDecoder& self, const py::handle& start, const py::handle& end) {
             return disassemble(self, to_u32(start, "start"), to_u32(end, "end"));
           })
      .def("walk",
           [](PyDecoder& self, const py::handle& start, const py::handle& length, bool records) {
             return start_walk(self, to_u32(start, "start"), length_of(length),
                               records ? WalkOutput::kRecords : WalkOutput::kEntries);
           })
      .def("references", [](PyDecoder& self, const py::handle& target,
                            const py::handle& start_value, const py::handle& length_value) {
        std::optional<std::string> name;
        std::uint32_t address = 0;
        if (PyBytes_Check(target.ptr())) {
          name = py::cast<std::string>(target);
        } else if (PyLong_Check(target.ptr()) && !PyBool_Check(target.ptr())) {
          address = to_u32(target, "target");
        } else {
          throw py::type_error(
              "the target must be an address (int) or a name (str, bytes), "
              "not " +
              type_name(target));
        }
        const std::uint32_t start = to_u32(start_value, "start");
        const std::optional<std::uint32_t> length = length_of(length_value);
        std::vector<Hit> hits;
        const tindrel::Status status = decoder_call(self, [&](SignalWatch& watch) {
          const auto visit = [&](const tindrel::Reference& hit) {
            hits.push_back({hit.entry->address, hit.object, hit.role});
            watch.poll();
            return true;
          };
          return name ? self.decoder.references(*name, start, length, visit)
                      : self.decoder.references(address, start, length, visit);
        });
        check(status);
        const Package& made = package();
        py::list out(hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
          const py::object& role = hits[i].role == tindrel::Role::kUse ? made.use : made.definition;
          // A code row of a code view holds no object.
          PyObject* const object = hits[i].object.subtree_size() == 0
                                       ? new_ref(Py_None)
                                       : object_to_python(hits[i].object).release().ptr();
          out[i] = make_instance(made.reference, {PyLong_FromUnsignedLong(hits[i].entry), object,
                                                  new_ref(role.ptr())});
        }
        return out;
      });

  m.def("generation_hint", &generation_hint,
        "The warning for a call that met prologs of a later generation.");
  m.def("default_limits", [] {
    const tindrel::Limits limits;
    return py::make_tuple(limits.reads_per_nibble, limits.reads_base, limits.text_bytes);
  });
  m.def("run_command_line", &run_command_line,
        "Runs the command line on these arguments (the program's name first) in this "
        "process, writing to file descriptors 1 and 2; returns its exit code.");
  m.def(
      "read_options",
      [](const std::vector<std::string>& args) {
        const std::vector<std::string_view> views(args.begin(), args.end());
        const tindrel::RunOptions options = tindrel::run_options(views);
        return py::make_tuple(
            std::string(tindrel::to_string(options.code)), options.first,
            options.error.empty() ? py::object(py::none()) : py::object(py::str(options.error)));
      },
      "The command line's options before its positional arguments (the program's name "
      "first): the code view, where the positional arguments begin, and the reason an "
      "option was refused or None.");
  m.def(
      "read_argument",
      [](const std::string& what, const py::bytes& text, bool hexadecimal) {
        const std::string bytes = text;
        const tindrel::NumberBase base =
            hexadecimal ? tindrel::NumberBase::kHexadecimal : tindrel::NumberBase::kDecimal;
        const tindrel::Number number = tindrel::read_number(bytes, base);
        const std::string warning = tindrel::number_warning(what, bytes, base, number);
        return py::make_tuple(
            number.value, warning.empty() ? py::object(py::none()) : py::object(py::str(warning)));
      },
      "A number argument as the command line reads it, and its warning or None.");

  // Made by the module alone: an instance made by __new__ would hold nothing.
  for (const py::handle type : {py::handle(symbols_class), py::handle(image_class),
                                py::handle(walk_class), py::handle(decoder_class)}) {
    reinterpret_cast<PyTypeObject*>(type.ptr())->tp_new = refuse_new;
  }
}
