// The errors of the MCP client. Each variant has a fixed display text around its payload.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace velm::agent::mcp {

// Failures of a server reached over its standard input and output.
struct TransportError {
  struct Io {
    std::string message;
  };
  struct Process {
    std::string message;
  };
  struct NoStdout {};
  struct NoStdin {};
  std::variant<Io, Process, NoStdout, NoStdin> value;

  static TransportError io(std::string message) { return {Io{std::move(message)}}; }
  // The server's output has ended: it can never answer again.
  static TransportError closed_output() { return io("server closed its output"); }
  std::string display() const;
};

// Failures of a server reached over streamable HTTP.
struct HttpTransportError {
  std::string message;

  std::string display() const { return "HTTP error: " + message; }
};

struct McpError {
  struct Transport {
    TransportError error;
  };
  struct HttpTransport {
    std::string message;
  };
  struct Protocol {
    std::string message;
  };
  struct Json {
    std::string message;
  };
  struct Server {
    std::int32_t code = 0;
    std::string message;
  };
  struct NotInitialized {};
  struct InitializationFailed {
    std::string message;
  };
  std::variant<Transport, HttpTransport, Protocol, Json, Server, NotInitialized, InitializationFailed> value;

  static McpError transport(TransportError e) { return {Transport{std::move(e)}}; }
  static McpError http(const HttpTransportError& e) { return {HttpTransport{e.display()}}; }
  static McpError protocol(std::string message) { return {Protocol{std::move(message)}}; }
  static McpError server(std::int32_t code, std::string message) { return {Server{code, std::move(message)}}; }
  static McpError initialization_failed(std::string message) { return {InitializationFailed{std::move(message)}}; }

  std::string display() const;
};

}  // namespace velm::agent::mcp
