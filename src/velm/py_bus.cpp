#include "velm/py_bus.hpp"

#include <string>

#include "common/record.hpp"
#include "common/runtime.hpp"
#include "config/loader.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus_config.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using bus::ZenohError;

// Without a BusConfig: the "bus" section of the configuration files, read on the calling
// thread; files that do not load count as no settings.
bus::BusConfig config_from_files() {
  config::ConfigLoader loader;
  loader.discover_locations();
  auto merged = loader.load_sync();
  return merged ? bus::bus_config_from_settings(*merged) : bus::BusConfig{};
}

bus::BusConfig config_argument(py::handle config) {
  if (config.is_none()) return config_from_files();
  if (!py::isinstance(config, bus_config_class())) {
    throw py::type_error(std::string("argument 'config' must be BusConfig or None, not ") + Py_TYPE(config.ptr())->tp_name);
  }
  return config.cast<const PyBusConfig&>().config;
}

asio::awaitable<Result<std::shared_ptr<LockedBus>, ZenohError>> open_bus(bus::BusConfig config) {
  auto created = co_await bus::Bus::create(std::move(config));
  if (!created) co_return err(std::move(created).error());
  co_return std::make_shared<LockedBus>(Runtime::instance().executor(), std::move(*created));
}

// Counts a publish queued on the line from its making to its end, run or dropped.
class QueuedPublish {
 public:
  explicit QueuedPublish(std::shared_ptr<PublishLine> line) : line_(std::move(line)) { ++line_->queued; }
  QueuedPublish(QueuedPublish&& other) noexcept = default;
  QueuedPublish& operator=(QueuedPublish&&) = delete;
  ~QueuedPublish() {
    if (line_) --line_->queued;
  }

 private:
  std::shared_ptr<PublishLine> line_;
};

asio::awaitable<Result<void, ZenohError>> publish_locked(std::shared_ptr<LockedBus> shared, QueuedPublish queued,
                                                         std::string topic, std::string payload) {
  auto guard = co_await shared->lock();
  co_return guard->publish_now(std::move(topic), payload);
}

// With the bus lock free and nothing queued before it, the publish is done in the call, as
// a Publisher does it (it never waits), and the awaitable comes back settled; otherwise it
// queues on the bus's publish line.
// Only a queued publish copies the text before the put.
py::object publish_on(const PyBus& self, std::string topic, std::string_view payload) {
  auto guard = self.line->queued.load() == 0 ? self.bus->try_lock() : std::nullopt;
  if (!guard) {
    return to_asyncio(self.line->strand,
                      publish_locked(self.bus, QueuedPublish(self.line), std::move(topic), std::string(payload)),
                      &none_or_raise);
  }
  py::object future = new_future();  // before publishing: where no loop runs, nothing is sent
  return settled_future((*guard)->publish_now(std::move(topic), payload), std::move(future));
}

// A close the library refuses fails as "Session error: {}"; closing a closed session again
// succeeds, as the library reports it.
asio::awaitable<Result<void, ZenohError>> close_locked(std::shared_ptr<LockedBus> shared) {
  auto guard = co_await shared->lock();
  co_return co_await guard->close();
}

void define_methods(py::class_<PyBus>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle config) {
        return result_to_asyncio(open_bus(config_argument(config)),
                                 [](std::shared_ptr<LockedBus> shared) { return py::cast(PyBus{std::move(shared)}); });
      },
      py::arg("config") = py::none(), "create($cls, config=None)\n--\n\n");
  cls.def(
      "publish_text",
      [](const PyBus& self, py::handle topic, py::handle payload) {
        return publish_on(self, require_str(topic, "topic"), require_str_view(payload, "payload"));
      },
      py::arg("topic"), py::arg("payload"), "publish_text($self, topic, payload)\n--\n\n");
  cls.def(
      "publish_json",
      [](const PyBus& self, py::handle topic, py::handle data) {
        std::string text = require_str(topic, "topic");
        return publish_on(self, std::move(text), record::write_text(py_to_json(data)));
      },
      py::arg("topic"), py::arg("data"), "publish_json($self, topic, data)\n--\n\n");
  cls.def(
      "close", [](const PyBus& self) { return to_asyncio(close_locked(self.bus), &none_or_raise); },
      "close($self)\n--\n\n"
      "Close the bus, aborting all running tasks and releasing resources.\n"
      "Closes the underlying Zenoh session, allowing the process to exit cleanly.\n"
      "This is called automatically when the Bus is dropped/GC'd.");
}

}  // namespace

std::shared_ptr<LockedBus> require_bus(py::handle value, const char* name) {
  if (!py::isinstance(value, bus_class())) {
    throw py::type_error(std::string("argument '") + name + "' must be Bus, not " + Py_TYPE(value.ptr())->tp_name);
  }
  return value.cast<const PyBus&>().bus;
}

py::handle bus_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyBus> cls(class_scope("builtins"), "Bus");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
