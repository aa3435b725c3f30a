/*
 * Renders each error variant as a fixed label followed by its payload. A transport error nests its
 * own text, so a closed server output reads "Transport error: IO error: server closed its output".
 */
#include "agent/mcp/mcp_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace velm::agent::mcp {

std::string TransportError::display() const {
  // Variants without a payload give a constant text.
  return std::visit(Overloaded{[](const Io& e) { return "IO error: " + e.message; },
                               [](const Process& e) { return "Process error: " + e.message; },
                               [](const NoStdout&) { return std::string("No stdout"); },
                               [](const NoStdin&) { return std::string("No stdin"); }},
                    value);
}

// A server error shows its code before its message: code -32601 with "Method not found" gives
// "Server error: -32601 Method not found".
std::string McpError::display() const {
  return std::visit(Overloaded{[](const Transport& e) { return "Transport error: " + e.error.display(); },
                               [](const HttpTransport& e) { return "HTTP transport error: " + e.message; },
                               [](const Protocol& e) { return "Protocol error: " + e.message; },
                               [](const Json& e) { return "JSON error: " + e.message; },
                               [](const Server& e) { return fmt::format("Server error: {} {}", e.code, e.message); },
                               [](const NotInitialized&) { return std::string("Not initialized"); },
                               [](const InitializationFailed& e) { return "Initialization failed: " + e.message; }},
                    value);
}

}  // namespace velm::agent::mcp
