#include "bus/session.hpp"

#include "logging/log.hpp"

namespace velm::bus {
namespace {

ConfigHandle parse_or_default(std::string_view config_text) {
  CallError error;
  ConfigHandle parsed(vz_config_from_json5(c_bytes(config_text), config_text.size(), error.out()));
  if (parsed) return parsed;
  VELM_WARN("bus::session", "Zenoh refused the session configuration {}: {}; opening with the default configuration",
            config_text, error.text());
  return ConfigHandle(vz_config_default());
}

}  // namespace

Result<Session, ZenohError> Session::open_blocking(std::string_view config_text) {
  ConfigHandle config = parse_or_default(config_text);
  if (!config) return err(ZenohError::session("the default configuration could not be made"));
  CallError error;
  vz_session* raw = vz_session_open(config.release(), error.out());
  if (!raw) return err(ZenohError::session(error.text()));
  return Session(raw);
}

Result<void, ZenohError> Session::close_blocking() const {
  CallError error;
  if (!vz_session_close(handle_.get(), error.out())) return err(ZenohError::session(error.text()));
  return {};
}

}  // namespace velm::bus
