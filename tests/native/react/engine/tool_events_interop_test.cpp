// Tool-run events seen by an eclipse-zenoh peer in another process, and a cancellation sent
// by that peer stopping a running tool.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "bus/publisher.hpp"
#include "child_process.hpp"
#include "engine_rig.hpp"
#include "local_bus.hpp"
#include "test_tools.hpp"

namespace velm::react::testing {
namespace {

using namespace std::chrono_literals;

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// The next "event …" line whose JSON has the status, among at most `lines` lines.
std::optional<Json> event_with_status(ChildProcess& peer, const std::string& status, int lines = 20,
                                      std::chrono::milliseconds wait = 5s) {
  for (int i = 0; i < lines; ++i) {
    auto line = peer.read_line(wait);
    if (!line) return std::nullopt;
    if (!line->starts_with("event {")) continue;
    Json event = Json::parse(line->substr(6));
    if (event["status"] == status) return event;
  }
  return std::nullopt;
}

TEST(ToolEventsInterop, APeerSeesTheEventsAndItsCancellationStopsTheTool) {
  const int port = free_port();
  const std::string agent = unique_agent("interop");
  ChildProcess peer({"python3", VELM_ZENOH_PEER, std::to_string(port), agent});
  ASSERT_EQ(peer.read_line(30s), "ready");

  auto slow = std::make_shared<CancellableTool>("slow", true);
  const bus::Session session = open_session({"tcp/127.0.0.1:" + std::to_string(port)});
  Rig rig({Step{calls({{"c1", "slow", R"({"path":"a"})"}})}, Step{answer("done")}},
          [&](ReActEngineBuilder& b) { b.agent_name(agent).bus(session).tool(slow); });

  // Declarations travel with no signal of arrival: probe until the peer sees one.
  const bus::Publisher probe("agent/" + agent + "/tool/events", session);
  bool linked = false;
  for (int attempt = 0; attempt < 200 && !linked; ++attempt) {
    ASSERT_TRUE(probe.publish_now("probe"));
    linked = peer.read_line(50ms) == "event probe";
  }
  ASSERT_TRUE(linked);

  auto running = rig.start();
  auto started = event_with_status(peer, "started");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["call_id"], "c1");
  EXPECT_EQ((*started)["tool"], "slow");

  // The peer's cancellation may need its own way through: send it until the tool reports.
  std::optional<Json> cancelled;
  for (int attempt = 0; attempt < 100 && !cancelled; ++attempt) {
    peer.send_line("cancel c1");
    cancelled = event_with_status(peer, "cancelled", 1, 100ms);
  }
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["tool"], "slow");
  auto result = running.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(slow->cancelled(), std::vector<std::string>{"c1"});
  EXPECT_EQ(lines_of(rig.messages())[2], R"(result c1 {"stopped":true})");
  peer.send_line("quit");
}

}  // namespace
}  // namespace velm::react::testing
