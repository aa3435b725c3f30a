// A shared handle of an open Zenoh session; copies share it, and the session ends with the
// last handle and the last declaration made on it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bus/c_interop.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

class Session {
 public:
  // Parses the JSON5 configuration text and opens the session; a text the library refuses
  // is a Session error. Blocks the calling thread.
  static Result<Session, ZenohError> open_blocking(std::string_view config_text);

  // Closes with the library's default close options. Blocks the calling thread.
  Result<void, ZenohError> close_blocking() const;

  const vz_session* get() const noexcept { return handle_.get(); }
  // Names this session while the name is held: no later session shares it, even one opened
  // at the address of this one once it is gone.
  std::weak_ptr<const void> identity() const noexcept { return handle_; }

 private:
  explicit Session(vz_session* raw) : handle_(raw, CDrop<vz_session_drop>{}) {}

  std::shared_ptr<vz_session> handle_;
};

}  // namespace velm::bus
