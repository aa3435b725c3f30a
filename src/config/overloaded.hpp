// One visitor out of several lambdas, for std::visit over the loader's variants.
#pragma once

namespace velm::config {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace velm::config
