// Tools for the registry tests: a synchronous and an asynchronous one over a function, each
// with the schema it is given; the synchronous one counts how often its schema is asked for.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "react/engine/tool.hpp"

namespace velm::agent::testing {

using react::ToolError;
using ToolBody = std::function<Result<Json, ToolError>(const Json&)>;

inline Result<Json, ToolError> echo(const Json& args) { return args; }

class SchemaTool final : public react::Tool {
 public:
  SchemaTool(std::string name, Json schema, ToolBody body = echo)
      : name_(std::move(name)), schema_(std::move(schema)), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "sync " + name_; }
  Result<Json, ToolError> run(const Json& args) override { return body_(args); }
  Json json_schema() const override {
    schema_calls.fetch_add(1);
    return schema_;
  }
  mutable std::atomic<int> schema_calls{0};

 private:
  std::string name_;
  Json schema_;
  ToolBody body_;
};

class AsyncSchemaTool final : public react::AsyncTool {
 public:
  AsyncSchemaTool(std::string name, Json schema, ToolBody body = echo)
      : name_(std::move(name)), schema_(std::move(schema)), body_(std::move(body)) {}
  std::string_view name() const override { return name_; }
  std::string description() const override { return "async " + name_; }
  boost::asio::awaitable<Result<Json, ToolError>> run(const Json& args) override { co_return body_(args); }
  Json json_schema() const override { return schema_; }
  bool is_cancelable() const override { return false; }
  void cancel(std::string_view) override {}

 private:
  std::string name_;
  Json schema_;
  ToolBody body_;
};

}  // namespace velm::agent::testing
