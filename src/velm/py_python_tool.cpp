/*
 * Exposes PythonTool, a Python object that stores a tool's name, description, parsed JSON schema
 * and Python callbacks, and wraps it as a react::AsyncTool that an agent can call.
 * python_tool_adapter copies the name, description and schema when it wraps the tool, and keeps a
 * shared reference to the Python object, so each run and each cancel reads the callbacks from the
 * object at that moment. A run turns the arguments into compact JSON text, rebuilds them with
 * json.loads, passes them to the callback through call_python, and parses the callback's returned
 * string back into JSON. A cancel runs the optional cancel callback on the blocking pool.
 */
#include "velm/py_python_tool.hpp"

#include <atomic>
#include <optional>

#include "common/record.hpp"
#include "common/runtime.hpp"
#include "react/engine/json_text.hpp"
#include "velm/py_args.hpp"
#include "velm/py_ref.hpp"
#include "velm/python_calls.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using react::ToolError;
using ToolResult = Result<Json, ToolError>;

struct PyPythonTool {
  std::string name;
  std::string description;
  Json schema;  // null when the schema text was not JSON
  PyRef callback;
  PyRef cancel_callback;
  std::atomic<bool> cancelable = false;  // read by runs without the lock
};

// Lock held.
PyPythonTool& tool_of(const PyRef& object) { return object.object().cast<PyPythonTool&>(); }

// Wraps a detail string as the Failed variant of ToolError; the run path reports all its failures
// through it.
Err<ToolError> failed(std::string detail) { return err(ToolError{ToolError::Failed{std::move(detail)}}); }

// The callback's text as the call's JSON result; the lock is held.
ToolResult text_result(py::handle value) {
  // Only a str is accepted; any other return value, a dict included, fails with a message shaped
  // like Python's own TypeError instead of being converted.
  if (!PyUnicode_Check(value.ptr())) {
    return failed(std::string("TypeError: '") + Py_TYPE(value.ptr())->tp_name + "' object cannot be converted to 'str'");
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  // Conversion can fail, for example on lone surrogates; the pending Python error is fetched and
  // becomes the failure text.
  if (!data) return failed(PyError::fetch().text());
  // The explicit size lets text with embedded NULs be read whole; text that is not JSON, such as
  // "hello", becomes Failed with the parser's message.
  auto parsed = record::read_text<Json>(std::string_view(data, static_cast<std::size_t>(size)));
  if (!parsed) return failed(parsed.error().display());
  return std::move(*parsed);
}

// The Python object is shared with the calls under way: a call given up by its time-out may
// outlive the tool.
class PyPythonToolWrapper final : public react::AsyncTool {
 public:
  // The caller holds the lock.
  PyPythonToolWrapper(const PyPythonTool& tool, PyRef object)
      : name_(tool.name),
        description_(tool.description),
        schema_(tool.schema),
        cancelable_(tool.cancelable),
        tool_(share_with_tasks(std::move(object))) {}

  std::string_view name() const override { return name_; }
  std::string description() const override { return description_; }
  Json json_schema() const override { return schema_; }

  asio::awaitable<ToolResult> run(const Json& args) override {
    // The args become compact text here and are rebuilt as Python objects by json.loads inside the
    // call, where the lock is held; the captured shared reference keeps the Python object alive
    // even if the wrapper goes first.
    auto call = [tool = tool_, text = react::compact_json(args)] {
      return PyCall(tool_of(*tool).callback.object(), py::module_::import("json").attr("loads")(py::str(text)));
    };
    // Runs with the lock held, which text_result needs: a raised exception becomes Failed with its
    // text, and otherwise the return value must be JSON text.
    auto read = [](PyOutcome outcome) -> ToolResult {
      if (!outcome) return failed(outcome.error().text());
      return text_result(outcome->object());
    };
    auto calling = call_python(std::move(call), std::move(read));
    // The outer Result carries a failure of the call machinery as a string; the inner ToolResult
    // is the tool's own outcome.
    Result<ToolResult, std::string> result = co_await std::move(calling);
    if (!result) co_return failed(std::move(result).error());
    co_return std::move(*result);
  }

  // Reads the Python object's flag on each call, so cancelable() or set_cancel_callback called
  // after the tool was added still takes effect.
  bool is_cancelable() const override { return cancelable_.load(); }

  // The tool author's cancel logic runs on the blocking pool; its failing is theirs to report.
  // It is not queued behind the callbacks past their share: it may be what ends one of them.
  void cancel(std::string_view call_id) override {
    // The id is copied into a string because the view need not outlive this call; the result of
    // enter_python is discarded.
    Runtime::instance().blocking().submit([tool = tool_, call_id = std::string(call_id)] {
      (void)enter_python([&] {
        const PyRef& callback = tool_of(*tool).cancel_callback;
        // The callback is read at cancel time, so a tool marked cancelable with no callback does
        // nothing here.
        if (!callback) return;
        auto call = [&] { return PyCall(callback.object(), py::str(call_id)); };
        (void)call_and_await(call);
      });
    });
  }

  // Always reports an error string; only run produces results.
  asio::awaitable<Result<Json, std::string>> run_streaming(const Json&) override {
    co_return err(ToolError{ToolError::Failed{"Streaming not supported"}}.display());
  }

 private:
  const std::string name_;
  const std::string description_;
  const Json schema_;
  const std::atomic<bool>& cancelable_;  // the Python object's, kept alive by tool_
  const SharedPyRef tool_;
};

// Schema text that is not JSON yields a null Json instead of failing construction, so for "not
// json" json_schema() returns null.
Json parse_schema(const std::string& text) {
  auto parsed = record::read_text<Json>(text);
  return parsed ? std::move(*parsed) : Json();
}

// None means no cancel callback; any other value is stored as it is, with no check that it can be
// called.
PyRef optional_callable(py::handle value) { return value.is_none() ? PyRef() : PyRef::borrow(value); }

void define_members(py::class_<PyPythonTool>& cls) {
  cls.def(py::init([](py::handle name, py::handle description, py::handle parameters, py::handle schema,
                      py::handle callback, py::handle cancel_callback) {
            auto tool = std::make_unique<PyPythonTool>();
            tool->name = require_str(name, "name");
            tool->description = require_str(description, "description");
            require_str(parameters, "parameters");  // accepted for compatibility; the schema is what counts
            tool->schema = parse_schema(require_str(schema, "schema"));
            tool->callback = PyRef::borrow(callback);
            tool->cancel_callback = optional_callable(cancel_callback);
            return tool;
          }),
          py::arg("name"), py::arg("description"), py::arg("parameters"), py::arg("schema"), py::arg("callback"),
          py::arg("cancel_callback") = py::none());
  // Marks the tool cancelable without setting a callback; cancel then finds no callback and
  // returns.
  cls.def("cancelable", [](PyPythonTool& self) { self.cancelable = true; }, "cancelable($self)\n--\n\n");
  cls.def(
      "set_cancel_callback",
      [](PyPythonTool& self, py::handle callback) {
        self.cancel_callback = PyRef::borrow(callback);
        self.cancelable = true;
      },
      py::arg("callback"),
      "set_cancel_callback($self, callback)\n--\n\n"
      "Set a Python callable invoked when `cancel(call_id)` is called on this\n"
      "tool. The tool author owns the cancel logic \u2014 the binding just passes\n"
      "the `call_id` through. The callable receives a single positional\n"
      "argument: the `call_id` string.\n\n"
      "Setting a cancel callback automatically marks the tool as cancelable\n"
      "so no separate `.cancelable()` call is needed.");
  cls.def("name", [](const PyPythonTool& self) { return self.name; }, "name($self)\n--\n\n");
  cls.def("description", [](const PyPythonTool& self) { return self.description; }, "description($self)\n--\n\n");
  cls.def(
      "schema_json", [](const PyPythonTool& self) { return react::compact_json(self.schema); }, "schema_json($self)\n--\n\n");
}

}  // namespace

// The caller holds the lock, because the cast and the borrow both touch the Python object; the
// cast throws if tool is not a PythonTool.
std::shared_ptr<react::AsyncTool> python_tool_adapter(py::handle tool) {
  return std::make_shared<PyPythonToolWrapper>(tool.cast<const PyPythonTool&>(), PyRef::borrow(tool));
}

// The dynamic_cast tells these adapters apart from other tools in the registry.
bool is_python_tool_adapter(const react::AsyncTool& tool) {
  return dynamic_cast<const PyPythonToolWrapper*>(&tool) != nullptr;
}

py::handle require_python_tool(py::handle value, const char* name) {
  return require_instance(value, python_tool_class(), name);
}

py::handle python_tool_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyPythonTool> cls(class_scope("velm"), "PythonTool",
                                 "PythonTool(name, description, parameters, schema, callback, cancel_callback=None)\n--\n\n"
                                 "A Python tool that wraps a Python callback function (supports both sync and async "
                                 "callbacks)");
    define_members(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
