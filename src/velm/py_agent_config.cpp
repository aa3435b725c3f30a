/*
 * Defines the Python class AgentConfig: a final class whose constructor takes ten optional
 * arguments, and whose properties also cover max_steps and the resilience settings. Each field
 * converts through a Field specialization picked from the member's type: from checks a Python
 * value and raises TypeError or OverflowError, and to builds the Python value. to_native copies
 * the record into a native AgentConfig, adding a circuit breaker or a rate limiter only when one
 * of their key settings is present and filling the rest from fixed defaults.
 */
#include "velm/py_agent_config.hpp"

#include <chrono>
#include <limits>
#include <type_traits>

#include "velm/py_args.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

// Produces messages such as "'temperature' must be a float, not str", using the Python type's
// name.
[[noreturn]] void wrong_type(py::handle value, const char* name, const char* expected) {
  throw py::type_error(std::string("'") + name + "' must be " + expected + ", not " + Py_TYPE(value.ptr())->tp_name);
}

// How one property's Python value and its native field convert, by the field's type.
template <class T>
struct Field;

template <>
struct Field<std::string> {
  static std::string from(py::handle value, const char* name) { return require_str(value, name); }
  static py::object to(const std::string& text) { return py::str(text); }
};

template <>
struct Field<float> {
  static float from(py::handle value, const char* name) {
    // None is rejected explicitly; any other object PyFloat_AsDouble can convert, an int for
    // example, is accepted.
    if (value.is_none()) wrong_type(value, name, "a float");
    const double number = PyFloat_AsDouble(value.ptr());
    // -1.0 is a legitimate value, so it counts as a failure only when a Python error is also set.
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<float>(number);  // the nearest single-precision value, infinite past its range
  }
  static py::object to(float number) { return py::float_(static_cast<double>(number)); }
};

template <class U>
  requires std::is_unsigned_v<U> && (!std::is_same_v<U, bool>)
struct Field<U> {
  static U from(py::handle value, const char* name) {
    // bool is a subclass of int in Python, so True passes this check and is stored as 1.
    if (!PyLong_Check(value.ptr())) wrong_type(value, name, "int");
    const unsigned long long number = PyLong_AsUnsignedLongLong(value.ptr());
    // Negative ints fail in CPython's conversion with OverflowError, which is rethrown here.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
    // Checks the narrower field types: for a uint32_t field, 2**32 raises OverflowError
    // "'max_tokens' must be at most 4294967295".
    if (number > std::numeric_limits<U>::max()) {
      PyErr_Format(PyExc_OverflowError, "'%s' must be at most %llu", name,
                   static_cast<unsigned long long>(std::numeric_limits<U>::max()));
      throw py::error_already_set();
    }
    return static_cast<U>(number);
  }
  static py::object to(U number) { return py::int_(number); }
};

template <>
struct Field<bool> {
  static bool from(py::handle value, const char* name) {
    // Strict: only True and False are accepted, not 0, 1 or other truthy values.
    if (!PyBool_Check(value.ptr())) wrong_type(value, name, "bool");
    return value.ptr() == Py_True;
  }
  static py::object to(bool flag) { return py::bool_(flag); }
};

template <class T>
struct Field<std::optional<T>> {
  // None clears an optional field, and the getter maps an empty field back to None.
  static std::optional<T> from(py::handle value, const char* name) {
    if (value.is_none()) return std::nullopt;
    return Field<T>::from(value, name);
  }
  static py::object to(const std::optional<T>& value) { return value ? Field<T>::to(*value) : py::none(); }
};

// The Field comes from the member's declared type: for &PyAgentConfig::max_tokens that is
// std::optional<std::uint32_t>, which delegates to the unsigned Field for std::uint32_t.
template <auto Member>
using FieldOf = Field<std::remove_cvref_t<decltype(std::declval<PyAgentConfig&>().*Member)>>;

template <auto Member>
void def_field(py::class_<PyAgentConfig>& cls, const char* name) {
  // The setter captures the property name for error messages. Setting None on a field that is not
  // optional raises TypeError, because none of the plain Field specializations accept None.
  cls.def_property(
      name, [](const PyAgentConfig& self) { return FieldOf<Member>::to(self.*Member); },
      [name](PyAgentConfig& self, py::handle value) { self.*Member = FieldOf<Member>::from(value, name); });
}

// A constructor argument: None keeps the default.
template <auto Member>
void take_argument(PyAgentConfig& config, py::handle value, const char* name) {
  // For optional fields, skipping None leaves them empty, which is their default anyway.
  if (!value.is_none()) config.*Member = FieldOf<Member>::from(value, name);
}

// Saturates: kMax is the largest whole number of seconds a nanosecond count can hold, about
// 9223372036, and anything at or above it becomes nanoseconds::max instead of overflowing.
std::chrono::nanoseconds seconds(std::uint64_t count) {
  using std::chrono::nanoseconds;
  constexpr auto kMax = static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000'000);
  return count >= kMax ? nanoseconds::max() : std::chrono::seconds(static_cast<std::int64_t>(count));
}

void define_members(py::class_<PyAgentConfig>& cls) {
  // Only ten fields are constructor arguments; max_steps and the resilience fields can be set only
  // through their properties after construction.
  cls.def(py::init([](py::handle name, py::handle model, py::handle base_url, py::handle api_key,
                      py::handle system_prompt, py::handle temperature, py::handle max_tokens,
                      py::handle timeout_secs, py::handle api_mode, py::handle reasoning_effort) {
            PyAgentConfig config;
            take_argument<&PyAgentConfig::name>(config, name, "name");
            take_argument<&PyAgentConfig::model>(config, model, "model");
            take_argument<&PyAgentConfig::base_url>(config, base_url, "base_url");
            take_argument<&PyAgentConfig::api_key>(config, api_key, "api_key");
            take_argument<&PyAgentConfig::system_prompt>(config, system_prompt, "system_prompt");
            take_argument<&PyAgentConfig::temperature>(config, temperature, "temperature");
            take_argument<&PyAgentConfig::max_tokens>(config, max_tokens, "max_tokens");
            take_argument<&PyAgentConfig::timeout_secs>(config, timeout_secs, "timeout_secs");
            take_argument<&PyAgentConfig::api_mode>(config, api_mode, "api_mode");
            take_argument<&PyAgentConfig::reasoning_effort>(config, reasoning_effort, "reasoning_effort");
            return config;
          }),
          py::arg("name") = py::none(), py::arg("model") = py::none(), py::arg("base_url") = py::none(),
          py::arg("api_key") = py::none(), py::arg("system_prompt") = py::none(), py::arg("temperature") = py::none(),
          py::arg("max_tokens") = py::none(), py::arg("timeout_secs") = py::none(), py::arg("api_mode") = py::none(),
          py::arg("reasoning_effort") = py::none());
  def_field<&PyAgentConfig::name>(cls, "name");
  def_field<&PyAgentConfig::model>(cls, "model");
  def_field<&PyAgentConfig::base_url>(cls, "base_url");
  def_field<&PyAgentConfig::api_key>(cls, "api_key");
  def_field<&PyAgentConfig::system_prompt>(cls, "system_prompt");
  def_field<&PyAgentConfig::temperature>(cls, "temperature");
  def_field<&PyAgentConfig::max_tokens>(cls, "max_tokens");
  def_field<&PyAgentConfig::timeout_secs>(cls, "timeout_secs");
  def_field<&PyAgentConfig::max_steps>(cls, "max_steps");
  def_field<&PyAgentConfig::api_mode>(cls, "api_mode");
  def_field<&PyAgentConfig::reasoning_effort>(cls, "reasoning_effort");
  def_field<&PyAgentConfig::circuit_breaker_max_failures>(cls, "circuit_breaker_max_failures");
  def_field<&PyAgentConfig::circuit_breaker_cooldown_secs>(cls, "circuit_breaker_cooldown_secs");
  def_field<&PyAgentConfig::rate_limit_capacity>(cls, "rate_limit_capacity");
  def_field<&PyAgentConfig::rate_limit_window_secs>(cls, "rate_limit_window_secs");
  def_field<&PyAgentConfig::rate_limit_max_retries>(cls, "rate_limit_max_retries");
  def_field<&PyAgentConfig::rate_limit_retry_backoff_secs>(cls, "rate_limit_retry_backoff_secs");
  def_field<&PyAgentConfig::rate_limit_auto_wait>(cls, "rate_limit_auto_wait");
}

}  // namespace

// Each call builds a fresh value, so changes made to the record later never reach an agent already
// made from it.
agent::AgentConfig PyAgentConfig::to_native() const {
  agent::AgentConfig native;
  native.name = name;
  native.model = model;
  native.base_url = base_url;
  native.api_key = api_key;
  native.system_prompt = system_prompt;
  native.temperature = temperature;
  native.max_tokens = max_tokens;
  native.timeout_secs = timeout_secs;
  native.api_mode = api_mode;
  native.reasoning_effort = reasoning_effort;
  native.max_steps = max_steps;
  // Either setting alone enables the breaker, with the other filled in: cooldown 10 alone gives 5
  // failures and 10 s.
  if (circuit_breaker_max_failures || circuit_breaker_cooldown_secs) {
    native.circuit_breaker = agent::CircuitBreakerConfig{circuit_breaker_max_failures.value_or(5),
                                                         seconds(circuit_breaker_cooldown_secs.value_or(30))};
  }
  // The back-off and auto-wait alone do not ask for a limiter.
  if (rate_limit_capacity || rate_limit_window_secs || rate_limit_max_retries) {
    // For example, capacity 100 alone gives a 60 s window, 3 retries, a 1 s back-off and auto-wait
    // on.
    agent::RateLimitConfig limit;
    limit.capacity = rate_limit_capacity.value_or(40);
    limit.window = seconds(rate_limit_window_secs.value_or(60));
    limit.max_retries = rate_limit_max_retries.value_or(3);
    limit.retry_backoff = seconds(rate_limit_retry_backoff_secs.value_or(1));
    limit.auto_wait = rate_limit_auto_wait.value_or(true);
    native.rate_limit = limit;
  }
  return native;
}

const PyAgentConfig& require_agent_config(py::handle value, const char* name) {
  // require_instance raises TypeError unless value is an AgentConfig. The returned reference
  // points into the Python object, so callers convert it before that object can go away.
  return require_instance(value, agent_config_class(), name).cast<const PyAgentConfig&>();
}

py::handle agent_config_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    // py::is_final stops Python code from subclassing AgentConfig.
    py::class_<PyAgentConfig> cls(class_scope("builtins"), "AgentConfig",
                                  "AgentConfig(name=None, model=None, base_url=None, api_key=None, system_prompt=None, "
                                  "temperature=None, max_tokens=None, timeout_secs=None, api_mode=None, "
                                  "reasoning_effort=None)\n--\n\n",
                                  py::is_final());
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
