// A move-only nullary job: asio handlers and coroutine frames cannot be copied into std::function.
#pragma once

#include <memory>
#include <utility>

namespace velm {

class UniqueJob {
 public:
  UniqueJob() = default;
  template <class F>
  UniqueJob(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT

  void operator()() { impl_->call(); }
  explicit operator bool() const noexcept { return static_cast<bool>(impl_); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F&& f) : fn(std::move(f)) {}
    explicit Model(const F& f) : fn(f) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

}  // namespace velm
