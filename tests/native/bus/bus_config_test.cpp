/*
 * Tests both directions of the bus settings: the session configuration text written from a
 * BusConfig, and a BusConfig read from the "bus" member of a parsed settings document. Each test
 * walks a table of named rows, and SCOPED_TRACE puts the row's name into any failure. The writing
 * rows are compared as whole strings, so key order and spacing count as much as the values.
 */
#include "bus/bus_config.hpp"

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

using Endpoints = std::optional<std::vector<std::string>>;

struct TextCase {
  const char* name;
  BusConfig config;
  const char* text;
};

using List = std::vector<std::string>;

// Arguments go in the order mode, connect, listen, peer; the defaults leave the optional fields
// absent, as the "router" row uses.
BusConfig config(std::string mode, Endpoints connect = std::nullopt, Endpoints listen = std::nullopt,
                 std::optional<std::string> peer = std::nullopt) {
  return BusConfig{std::move(mode), std::move(connect), std::move(listen), std::move(peer)};
}

// Only the exact strings "router" and "client" keep their mode, so "Router" and "client " are
// written as peer. listen is written before connect. An empty list is written as an empty
// endpoints array while an absent one is left out, and peer is never written.
const TextCase kCases[] = {
    {"defaults", BusConfig{}, R"({"mode": "peer"})"},
    {"router", config("router"), R"({"mode": "router"})"},
    {"only_exact_router_selects_router", config("Router"), R"({"mode": "peer"})"},
    {"client", config("client", List{"tls/127.0.0.1:7447"}), R"({"mode": "client", "connect": {"endpoints": ["tls/127.0.0.1:7447"]}})"},
    {"only_exact_client_selects_client", config("client "), R"({"mode": "peer"})"},
    {"any_other_mode_is_peer", config("server"), R"({"mode": "peer"})"},
    {"empty_listen_is_written", config("router", std::nullopt, List{}), R"({"mode": "router", "listen": {"endpoints": []}})"},
    {"both_empty", config("peer", List{}, List{}), R"({"mode": "peer", "listen": {"endpoints": []}, "connect": {"endpoints": []}})"},
    {"listen_before_connect", config("peer", List{"tcp/10.0.0.1:7447"}, List{"tcp/127.0.0.1:1", "udp/127.0.0.1:2"}),
     R"({"mode": "peer", "listen": {"endpoints": ["tcp/127.0.0.1:1","udp/127.0.0.1:2"]}, "connect": {"endpoints": ["tcp/10.0.0.1:7447"]}})"},
    {"endpoints_are_json_escaped", config("peer", List{"a\"b\\c\n"}), R"({"mode": "peer", "connect": {"endpoints": ["a\"b\\c\n"]}})"},
    {"peer_is_not_written", config("peer", std::nullopt, std::nullopt, "someone"), R"({"mode": "peer"})"},
};

TEST(BusConfig, SessionConfigurationText) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_config_text(c.config), c.text);
  }
}

struct SettingsCase {
  const char* name;
  const char* settings;
  BusConfig expected;
};

// A document that is not an object, or lacks "bus", or whose "bus" is not an object gives the
// default config. Inside "bus" a field of the wrong kind counts as absent (for mode, the default).
// A list is kept only when it is an array whose every element is a string, so one number drops the
// whole list.
const SettingsCase kSettingsCases[] = {
    {"not_an_object", "[1]", BusConfig{}},
    {"no_bus_member", R"({"llm": {}})", BusConfig{}},
    {"bus_not_an_object", R"({"bus": "router"})", BusConfig{}},
    {"every_field", R"({"bus": {"mode": "router", "connect": ["tcp/a:1"], "listen": [], "peer": "p"}})",
     config("router", List{"tcp/a:1"}, List{}, "p")},
    {"mode_of_another_kind_is_peer", R"({"bus": {"mode": 3}})", BusConfig{}},
    {"single_string_is_no_list", R"({"bus": {"connect": "tcp/a:1"}})", BusConfig{}},
    {"list_with_a_non_string_is_no_list", R"({"bus": {"listen": ["tcp/a:1", 2]}})", BusConfig{}},
    {"peer_of_another_kind_is_absent", R"({"bus": {"peer": null}})", BusConfig{}},
};

TEST(BusConfig, ReadFromTheBusSectionOfTheSettings) {
  for (const auto& c : kSettingsCases) {
    SCOPED_TRACE(c.name);
    // Unlike the written text, reading keeps peer, as the every_field row expects "p".
    EXPECT_EQ(bus_config_from_settings(Json::parse(c.settings)), c.expected);
  }
}

}  // namespace
}  // namespace velm::bus
