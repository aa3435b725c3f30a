/*
 * Checks how a HookRegistry runs the hooks registered for an event and condenses their decisions
 * into one. ScriptedHook writes a line per run into a shared Journal, so each test learns which
 * hooks ran, and in what order, by counting and comparing those lines. run_async drives the
 * awaitable that a trigger returns. Further cases show that copies of a registry share one set of
 * registrations, and that a hook added during a trigger waits for the next one. The last test
 * shows that block_on_future completes a trigger on a plain thread but refuses to be re-entered
 * from inside a running hook.
 */
#include "agent/hooks.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "agent_test_support.hpp"
#include "logging/log.hpp"

namespace velm::agent {
namespace {

using testing::Journal;
using testing::run_async;
using testing::ScriptedHook;

const HookDecision kContinue{HookDecision::Continue{}};
const HookDecision kAbort{HookDecision::Abort{}};
// Error decisions compare by their message, so an expected error is built from the same text as
// the one the hook returns.
HookDecision error_decision(std::string text) { return {HookDecision::Error{std::move(text)}}; }

TEST(HookRegistry, CondensesTheAnswersOfAnEventsHooks) {
  struct Answer {
    HookDecision decision;
    bool throws = false;
  };
  // Each case gives the OnError hooks' answers in registration order, the single decision the
  // trigger must return, and how many hooks must have run.
  const struct {
    const char* name;
    std::vector<Answer> answers;
    HookDecision expected;
    // An abort does not stop later hooks, so all three run. An error or a thrown exception stops
    // the rest, so those cases expect 2. A throw reads as an error that names the event being
    // handled.
    std::size_t ran;
  } kCases[] = {
      {"no hooks", {}, kContinue, 0},
      {"all continue", {{kContinue}, {kContinue}}, kContinue, 2},
      {"abort in the middle, all run", {{kContinue}, {kAbort}, {kContinue}}, kAbort, 3},
      {"error stops the rest", {{kAbort}, {error_decision("bad")}, {kContinue}}, error_decision("bad"), 2},
      {"a throwing hook is an error", {{kContinue}, {kContinue, true}, {kContinue}},
       error_decision("hook panicked while handling event 'on_error'"), 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<Journal>();
    HookRegistry registry;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      // Hooks are named h0, h1 and so on, which is how the first journal line is recognised as
      // h0's.
      registry.register_hook(HookEvent::OnError, std::make_shared<ScriptedHook>("h" + std::to_string(i), c.answers[i].decision,
                                                                               journal, c.answers[i].throws));
    }
    // An aborting hook on a different event. Its absence from the journal counts shows that
    // triggering OnError never reaches it.
    registry.register_hook(HookEvent::OnComplete, std::make_shared<ScriptedHook>("other", kAbort, journal));
    HookContext context{"agent-1", {}};
    // The context's error entry appears in the journal line, as "error=boom" after the hook name
    // and event.
    context.set("error", "boom");
    EXPECT_EQ(run_async(registry.trigger(HookEvent::OnError, context)), c.expected);
    EXPECT_EQ(journal->lines().size(), c.ran);
    if (c.ran) {
      EXPECT_EQ(journal->lines()[0], "h0 on_error error=boom");
    }
  }
}

TEST(HookRegistry, CopiesShareHooksAndRepeatsRunOncePerRegistration) {
  auto journal = std::make_shared<Journal>();
  HookRegistry registry;
  // The copy is taken while the registry is still empty, yet hooks registered through the copy
  // later appear in the original, so copies share their registrations.
  HookRegistry copy = registry;
  auto hook = std::make_shared<ScriptedHook>("h", kContinue, journal);
  copy.register_hook(HookEvent::OnMessage, hook);
  // The same hook object is registered twice. It is not deduplicated, so one trigger runs it
  // twice.
  copy.register_hook(HookEvent::OnMessage, hook);
  run_async(testing::finished(registry.trigger_all(HookEvent::OnMessage, HookContext{"a", {}})));
  EXPECT_EQ(journal->lines().size(), 2u);
  EXPECT_EQ(registry.get_hooks(HookEvent::OnMessage).size(), 2u);
  EXPECT_TRUE(registry.get_hooks(HookEvent::OnError).empty());
}

// Registers a second hook for its own event the first time it runs. It points at the registry
// rather than holding it, so the two do not keep each other alive.
class RegisteringHook final : public AgentHook {
 public:
  // Holds a raw pointer to the registry, which must outlive the hook. In the test the registry is
  // a local that outlives every trigger.
  RegisteringHook(HookRegistry* registry, std::shared_ptr<Journal> journal)
      : registry_(registry), journal_(std::move(journal)) {}
  asio::awaitable<HookDecision> on_event(HookEvent event, const HookContext&) override {
    journal_->add("first");
    // added_ limits the registration to the first run. Without it every run would add one more
    // "late" hook, and the second trigger's journal would not match.
    if (!added_) {
      added_ = true;
      registry_->register_hook(event, std::make_shared<ScriptedHook>("late", kContinue, journal_));
    }
    co_return kContinue;
  }

 private:
  HookRegistry* registry_;
  std::shared_ptr<Journal> journal_;
  bool added_ = false;
};

TEST(HookRegistry, AHookAddedDuringATriggerRunsFromTheNextOne) {
  auto journal = std::make_shared<Journal>();
  HookRegistry registry;
  registry.register_hook(HookEvent::BeforeLlmCall, std::make_shared<RegisteringHook>(&registry, journal));
  // The first trigger logs only "first": the hook registered during this trigger does not run in
  // it.
  run_async(registry.trigger(HookEvent::BeforeLlmCall, HookContext{}));
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"first"}));
  run_async(registry.trigger(HookEvent::BeforeLlmCall, HookContext{}));
  // The second trigger runs the original hook again, then the late one. The late hook logs its
  // name and event with no context entries, because the context is empty.
  EXPECT_EQ(journal->lines(), (std::vector<std::string>{"first", "first", "late before_llm_call"}));
}

// Fires the registry synchronously from inside its own hook.
class ReenteringHook final : public AgentHook {
 public:
  explicit ReenteringHook(HookRegistry* registry) : registry_(registry) {}
  asio::awaitable<HookDecision> on_event(HookEvent, const HookContext&) override {
    // This block_on_future call runs inside a hook that is already being driven by
    // block_on_future. The re-entry error it returns becomes this hook's own decision.
    co_return block_on_future(registry_->trigger(HookEvent::OnComplete, HookContext{}));
  }

 private:
  HookRegistry* registry_;
};

TEST(BlockOnFuture, DrivesATriggerOnThePlainCallingThreadAndRefusesReentry) {
  auto journal = std::make_shared<Journal>();
  HookRegistry registry;
  registry.register_hook(HookEvent::OnMessage, std::make_shared<ScriptedHook>("h", kAbort, journal));
  HookDecision outside;
  // A fresh std::thread has nothing driving coroutines, so block_on_future runs the trigger to
  // completion there and returns the hook's abort.
  std::thread([&] { outside = block_on_future(registry.trigger(HookEvent::OnMessage, HookContext{})); }).join();
  EXPECT_EQ(outside, kAbort);

  registry.register_hook(HookEvent::OnComplete, std::make_shared<ReenteringHook>(&registry));
  // The outer trigger runs ReenteringHook, and its nested trigger fails. Because an error decision
  // stops a trigger, that error is what the outer call returns.
  const HookDecision nested = block_on_future(registry.trigger(HookEvent::OnComplete, HookContext{}));
  ASSERT_TRUE(std::holds_alternative<HookDecision::Error>(nested.value));
  EXPECT_EQ(std::get<HookDecision::Error>(nested.value).message, "hook executor re-entered: a hook fired hooks synchronously");
}

}  // namespace
}  // namespace velm::agent
