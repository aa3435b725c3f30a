#include "bus/session.hpp"

namespace velm::bus {

Result<Session, ZenohError> Session::open_blocking(std::string_view config_text) {
  CallError error;
  // A refused configuration fails: the defaults would open the session wider than asked.
  ConfigHandle config(vz_config_from_json5(c_bytes(config_text), config_text.size(), error.out()));
  if (!config) return err(ZenohError::session(error.text()));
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
