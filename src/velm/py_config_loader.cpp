/*
 * Wraps the native ConfigLoader as the Python class ConfigLoader. Sources are added with discover,
 * add_file, add_directory and add_inline, and load_sync or reload_sync merge them with the
 * strategy chosen at construction and return the result as Python values. Every method goes
 * through with_loader, which serializes access from several Python threads. Arguments are
 * converted before the lock is taken, and errors are raised only after it is released.
 */
#include "velm/py_config_loader.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "config/loader.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/py_error.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using config::ConfigLoader;
using config::MergeStrategy;

// The loader behind a mutex. Only native loader calls run under it: Python values are
// converted outside, so no Python code (a finalizer, another thread) can run while it is held.
class PyConfigLoader {
 public:
  explicit PyConfigLoader(MergeStrategy strategy) : loader_(strategy) {}

  // Returns whatever the operation returns, so a failing loader result is carried out of the lock
  // and turned into an exception by the caller.
  template <class F>
  auto with_loader(F&& operation) {
    std::lock_guard lock(mutex_);
    return operation(loader_);
  }

 private:
  std::mutex mutex_;
  ConfigLoader loader_;
};

MergeStrategy strategy_from(py::handle strategy) {
  if (strategy.is_none()) return MergeStrategy::Override;
  std::string word = require_str(strategy, "strategy");
  // Only ASCII letters are lowered, so "Deep_Merge" becomes "deep_merge" and matches, while the
  // ValueError quotes the lowered word.
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (auto known = MergeStrategy::from_word(word)) return *known;
  throw py::value_error("Unsupported merge strategy '" + word +
                        "'. Use one of: override, deep_merge, first, accumulate");
}

py::object loaded_to_py(Result<Json, config::ConfigError> loaded) {
  if (!loaded) to_py_runtime_error(loaded.error()).raise();
  return json_to_py(*loaded);
}

void define_methods(py::class_<PyConfigLoader>& cls) {
  cls.def(py::init([](py::handle strategy) { return std::make_unique<PyConfigLoader>(strategy_from(strategy)); }),
          py::arg("strategy") = py::none());
  cls.def(
      "discover", [](PyConfigLoader& self) { self.with_loader([](ConfigLoader& l) { l.discover_locations(); }); },
      "discover($self)\n--\n\n");
  cls.def(
      "add_file",
      [](PyConfigLoader& self, py::handle path) {
        // The path is converted in the capture, which runs before with_loader takes the mutex.
        self.with_loader([text = require_str(path, "path")](ConfigLoader& l) { l.add_file(text); });
      },
      py::arg("path"), "add_file($self, path)\n--\n\n");
  cls.def(
      "add_directory",
      [](PyConfigLoader& self, py::handle path) {
        auto added = self.with_loader([text = require_str(path, "path")](ConfigLoader& l) { return l.add_directory(text); });
        // Raised here, after the mutex is released, so the exception machinery runs without it.
        if (!added) to_py_runtime_error(added.error()).raise();
      },
      py::arg("path"), "add_directory($self, path)\n--\n\n");
  cls.def(
      "add_inline",
      [](PyConfigLoader& self, py::handle value) {
        // The JSON is built from the Python value before locking and moved into the loader inside.
        self.with_loader([json = py_to_json(value)](ConfigLoader& l) mutable { l.add_inline(std::move(json)); });
      },
      py::arg("value"), "add_inline($self, value)\n--\n\n");
  cls.def(
      "reset", [](PyConfigLoader& self) { self.with_loader([](ConfigLoader& l) { l.reset(); }); },
      "reset($self)\n--\n\n");
  cls.def(
      "load_sync",
      [](PyConfigLoader& self) { return loaded_to_py(self.with_loader([](ConfigLoader& l) { return l.load_sync(); })); },
      "load_sync($self)\n--\n\n");
  cls.def(
      "reload_sync",
      [](PyConfigLoader& self) {
        return loaded_to_py(self.with_loader([](ConfigLoader& l) { return l.reload_sync(); }));
      },
      "reload_sync($self)\n--\n\n");
}

}  // namespace

py::handle config_loader_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyConfigLoader> cls(class_scope("builtins"), "ConfigLoader", "ConfigLoader(strategy=None)\n--\n\n");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
