// A fast stand-in LLM service for the agent-run benchmark: POST .../chat/completions answers the
// benchmark's task without a script, from the request alone. A conversation with no tool result
// yet gets a call of "add", one with one result a call of "multiply", and one with two the
// final answer. Stateless, so any number of runs and connections may share it.
//
//   agent_standin [threads]   prints {"port": N} and serves on 127.0.0.1 until stdin closes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The same fixed usage object is spliced into every reply.
constexpr std::string_view kUsage = R"("usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15})";

// Wraps a message and a finish reason in a chat.completion envelope. message is inserted verbatim,
// so it must already be JSON text.
std::string completion(std::string_view message, std::string_view finish) {
  std::string body = R"({"id":"chatcmpl-bench","object":"chat.completion","created":1,"model":"bench",)";
  body += R"("choices":[{"index":0,"message":)";
  body += message;
  body += R"(,"finish_reason":")";
  body += finish;
  body += R"("}],)";
  body += kUsage;
  body += "}";
  return body;
}

// arguments lands inside a JSON string, so it must arrive already escaped; that is why the quotes
// in kReplies carry backslashes.
std::string tool_call(std::string_view id, std::string_view name, std::string_view arguments) {
  std::string message = R"({"role":"assistant","content":null,"tool_calls":[{"id":")";
  message += id;
  message += R"(","type":"function","function":{"name":")";
  message += name;
  message += R"(","arguments":")";
  message += arguments;
  message += R"("}}]})";
  return completion(message, "tool_calls");
}

// Indexed by the number of tool results in the request: 0 gives the add call, 1 the multiply call,
// and 2 the answer. The replies are built once before main and only read afterwards, so all worker
// threads share them.
const std::string kReplies[] = {
    tool_call("call_add", "add", R"({\"a\":2,\"b\":3})"),
    tool_call("call_multiply", "multiply", R"({\"a\":5,\"b\":4})"),
    completion(R"({"role":"assistant","content":"Final Answer: 20"})", "stop"),
};

// Tool results in the request: "role" followed by "tool", with any blanks between.
std::size_t tool_results(std::string_view body) {
  std::size_t count = 0;
  // Every occurrence of the "role" key counts, wherever it appears in the body.
  for (std::size_t at = body.find("\"role\""); at != std::string_view::npos; at = body.find("\"role\"", at + 1)) {
    // Six is the length of "role" with its quotes.
    std::size_t i = at + 6;
    while (i < body.size() && (body[i] == ' ' || body[i] == ':')) ++i;
    // For example, "role" : "tool" counts once, while "role":"user" does not.
    if (body.substr(i, 6) == "\"tool\"") ++count;
  }
  return count;
}

// The head is lowercased so the header name matches in any case. The leading \r\n means the header
// cannot be on the first line. A head without the header gives 0, so the body is taken as empty.
std::size_t content_length(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the searched text, so stoul starts just after the colon and skips any
  // blanks.
  return std::stoul(lower.substr(at + 17));
}

// One keep-alive connection, served request after request until a read or write fails.
asio::awaitable<void> serve(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  std::string buffer;
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                   asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const std::size_t length = content_length(std::string_view(buffer).substr(0, n));
    // async_read_until may already have pulled part or all of the body into buffer, so only the
    // rest is read. For example, with n 200, length 500 and 450 bytes buffered, 250 more are read.
    if (buffer.size() < n + length) {
      auto [read_ec, more] = co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                                       asio::transfer_exactly(n + length - buffer.size()),
                                                       asio::as_tuple(asio::use_awaitable));
      if (read_ec) co_return;
    }
    const std::string_view body = std::string_view(buffer).substr(n, length);
    // More than two results still gets the final answer.
    const std::string& reply = kReplies[std::min<std::size_t>(tool_results(body), 2)];
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(reply.size()) + "\r\n\r\n" + reply;
    // Leaves any bytes of a following request in buffer for the next loop. body is not read after
    // this point, since the erase would leave it pointing at moved data.
    buffer.erase(0, n + length);
    auto [write_ec, written] = co_await asio::async_write(socket, asio::buffer(response), asio::as_tuple(asio::use_awaitable));
    if (write_ec) co_return;
  }
}

asio::awaitable<void> accept(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Each connection runs as its own detached coroutine on the io_context, so connections proceed
    // in parallel across the worker threads.
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 2. A non-numeric or non-positive argument gives at least 1.
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  asio::io_context io(threads);
  // Port 0 lets the system choose a free port, which is printed for the driver.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  acceptor.listen(4096);
  std::printf("{\"port\": %u}\n", acceptor.local_endpoint().port());
  // Flushed so that a reader on a pipe sees the port before the server starts blocking.
  std::fflush(stdout);
  asio::co_spawn(io, accept(acceptor), asio::detached);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  std::string line;
  // Lines are ignored; the loop only waits for stdin to reach end of file.
  while (std::getline(std::cin, line)) {
  }
  // Stopping makes each run() return, so the joins below finish and any open connections are
  // abandoned.
  io.stop();
  for (auto& worker : workers) worker.join();
  return 0;
}
