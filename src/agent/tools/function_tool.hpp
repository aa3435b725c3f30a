// A tool over a callable that may fail, with its own category, schema and skill flag. The agent
// makes one per loaded skill and one for "load_skill". The model learns the parameters from
// `json_schema`; the function definition carries only the name and the description.
#pragma once

#include <functional>
#include <string>

#include "react/engine/tool.hpp"

namespace velm::agent::tools {

class FunctionTool final : public react::Tool {
 public:
  using Handler = std::function<Result<Json, react::ToolError>(const Json&)>;

  FunctionTool(std::string name, std::string description, std::string category, Json schema, Handler handler,
               bool is_skill)
      : name_(std::move(name)),
        description_(std::move(description)),
        category_(std::move(category)),
        schema_(std::move(schema)),
        handler_(std::move(handler)),
        is_skill_(is_skill) {}

  std::string_view name() const override { return name_; }
  std::string description() const override { return description_; }
  std::string category() const override { return category_; }
  Result<Json, react::ToolError> run(const Json& args) override { return handler_(args); }
  Json json_schema() const override { return schema_; }
  bool is_skill() const override { return is_skill_; }

 private:
  const std::string name_;
  const std::string description_;
  const std::string category_;
  const Json schema_;
  const Handler handler_;
  const bool is_skill_;
};

}  // namespace velm::agent::tools
