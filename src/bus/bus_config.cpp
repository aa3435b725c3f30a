/*
 * Reads the "bus" settings into a BusConfig and renders it as compact session configuration text.
 * The mode is written as one of three fixed words, and endpoints are serialised as JSON arrays, so
 * the text stays well formed.
 */
#include "bus/bus_config.hpp"

#include "common/json.hpp"

namespace velm::bus {
namespace {

void append_endpoints(std::string& out, const char* name, const std::optional<std::vector<std::string>>& endpoints) {
  if (!endpoints) return;
  out += ", \"";
  out += name;
  out += "\": {\"endpoints\": ";
  // Invalid UTF-8 in an endpoint is replaced rather than thrown; for example, listen ["a"] appends
  // , "listen": {"endpoints": ["a"]}.
  out += Json(*endpoints).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '}';
}

std::optional<std::vector<std::string>> string_list(const Json& section, const char* key) {
  auto found = section.find(key);
  if (found == section.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> items;
  for (const Json& item : *found) {
    // One non-string entry makes the whole list absent; an empty array stays present and empty.
    if (!item.is_string()) return std::nullopt;
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::optional<std::string> string_member(const Json& section, const char* key) {
  auto found = section.find(key);
  if (found == section.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Exactly "router" or "client" selects that mode; any other text is peer mode.
const char* zenoh_mode(const std::string& mode) {
  // The returned pointer points into mode and is valid only while that string lives.
  if (mode == "router" || mode == "client") return mode.c_str();
  return "peer";
}

}  // namespace

BusConfig bus_config_from_settings(const Json& settings) {
  BusConfig config;
  if (!settings.is_object()) return config;
  auto section = settings.find("bus");
  if (section == settings.end() || !section->is_object()) return config;
  // For example, {"bus": {"mode": "client", "connect": ["a"]}} yields the text {"mode": "client",
  // "connect": {"endpoints": ["a"]}}.
  config.mode = string_member(*section, "mode").value_or("peer");
  config.connect = string_list(*section, "connect");
  config.listen = string_list(*section, "listen");
  config.peer = string_member(*section, "peer");
  return config;
}

std::string session_config_text(const BusConfig& config) {
  std::string out = R"({"mode": ")";
  out += zenoh_mode(config.mode);
  out += '"';
  append_endpoints(out, "listen", config.listen);
  append_endpoints(out, "connect", config.connect);
  out += '}';
  return out;
}

}  // namespace velm::bus
