// Extraction of a command's arguments from the page's JSON argument record,
// with the shell's fixed rejection texts:
//   invalid args `<key>` for command `<name>`: <reason>
// where <reason> is "command <name> missing required key <key>" for a missing
// key and a description of the type mismatch otherwise.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform.h"

namespace vantir::shell {

// Thrown by `CommandArgs`; `what()` is the complete rejection text.
class InvalidArgs : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// "integer `5`", "string \"x\"", "sequence", ...: how a mismatch names the
// value that arrived.
std::string describe_json_value(const nlohmann::json& value);

class CommandArgs {
 public:
  // `record` must outlive this object. A record that is not an object has no
  // keys: every required key is missing.
  CommandArgs(std::string_view command, const nlohmann::json& record);

  std::string string(std::string_view key) const;
  // An array of integers 0..255.
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  // An integer (for ids the bridge sends).
  std::int64_t integer(std::string_view key) const;
  // Any JSON value; missing counts as missing.
  const nlohmann::json& value(std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  const nlohmann::json& required(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

  std::string command_;
  const nlohmann::json& record_;
};

// JSON text of a value, never throwing on invalid UTF-8 (replaced).
std::string to_json_text(const nlohmann::json& value);
// JSON text of a string.
std::string json_string(std::string_view text);
// A JSON array of numbers for bytes, written directly (no DOM: 50 MiB files).
std::string bytes_to_json_array(const std::uint8_t* data, std::size_t size);

// Replies to the page: a value, a value already written as JSON text, or an
// error with its plain text.
IpcReply value_reply(const nlohmann::json& value);
IpcReply json_text_reply(std::string value_json);
IpcReply error_reply(std::string text);

}  // namespace vantir::shell
