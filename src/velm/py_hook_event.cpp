/*
 * Exposes the Python class HookEvent, a final value class around an event name, and maps between
 * the seven known names and the native HookEvent values through the one table kEvents. Equality
 * compares names, and the hash is a fixed function of the name's bytes, so two HookEvents with one
 * name are equal and hash alike. A name is not checked when a HookEvent is built;
 * hook_event_from_name rejects unknown ones.
 */
#include "velm/py_hook_event.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using agent::HookEvent;

constexpr std::array<std::pair<std::string_view, HookEvent>, 7> kEvents{{
    {"BeforeToolCall", HookEvent::BeforeToolCall},
    {"AfterToolCall", HookEvent::AfterToolCall},
    {"BeforeLlmCall", HookEvent::BeforeLlmCall},
    {"AfterLlmCall", HookEvent::AfterLlmCall},
    {"OnMessage", HookEvent::OnMessage},
    {"OnComplete", HookEvent::OnComplete},
    {"OnError", HookEvent::OnError},
}};

// SipHash-1-3 with an all-zero key: events hash alike in every process, so their hashes can be
// stored or compared across runs.
class SipHash13 {
 public:
  std::uint64_t hash(std::string_view bytes) && {
    std::size_t i = 0;
    // Full eight-byte blocks are read little-endian. The final block carries the total length in
    // its top byte and the remaining zero to seven bytes below it.
    for (; i + 8 <= bytes.size(); i += 8) compress(load_le(bytes.substr(i, 8)));
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    last |= load_le(bytes.substr(i));
    compress(last);
    // Finalization: the 0xff mark on v2, then three rounds, then the four states folded by XOR.
    v2_ ^= 0xff;
    for (int r = 0; r < 3; ++r) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t load_le(std::string_view bytes) {
    std::uint64_t out = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) out |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
    return out;
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13) ^ v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16) ^ v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21) ^ v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17) ^ v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
};

// The text's bytes and a 0xFF terminator, read as a signed number; -1 is Python's error value.
Py_hash_t event_hash(const std::string& value) {
  std::string bytes = value;
  // For "OnError" the seven letters plus this byte fill exactly one block, so the final block
  // holds only the length 8 in its top byte.
  bytes.push_back('\xff');
  const auto hash = static_cast<std::int64_t>(SipHash13{}.hash(bytes));
  return static_cast<Py_hash_t>(hash == -1 ? -2 : hash);
}

void define_members(py::class_<PyHookEvent>& cls) {
  cls.def(py::init([](py::handle value) { return PyHookEvent{require_str(value, "value")}; }), py::arg("value"));
  cls.def_property_readonly("value", [](const PyHookEvent& self) { return self.value; });
  cls.def("__str__", [](const PyHookEvent& self) { return self.value; });
  cls.def("__eq__", [](const PyHookEvent& self, py::handle other) -> py::object {
    // Returning NotImplemented lets Python try the other operand and, failing that, fall back to
    // identity, so comparing with a plain str gives False.
    if (!py::isinstance(other, hook_event_class())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(self.value == other.cast<const PyHookEvent&>().value);
  });
  cls.def("__hash__", [](const PyHookEvent& self) { return event_hash(self.value); });
}

}  // namespace

std::string_view python_event_name(HookEvent event) {
  for (const auto& [name, known] : kEvents) {
    if (known == event) return name;
  }
  // An event missing from the table maps to "OnMessage".
  return "OnMessage";
}

HookEvent hook_event_from_name(std::string_view name) {
  for (const auto& [known, event] : kEvents) {
    if (known == name) return event;
  }
  throw py::value_error("Unknown hook event: '" + std::string(name) +
                        "'. Expected one of: BeforeToolCall, AfterToolCall, BeforeLlmCall, AfterLlmCall, OnMessage, "
                        "OnComplete, OnError");
}

py::handle hook_event_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyHookEvent> cls(class_scope("builtins"), "HookEvent", py::is_final(), "HookEvent(value)\n--\n\n");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
