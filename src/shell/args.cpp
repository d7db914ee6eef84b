/*
 * Reads typed arguments out of a page's JSON record and builds the replies that go back. The
 * getters fetch their value through required and report a mismatch through fail, which throws
 * InvalidArgs with a text assembled by invalid_args_text, the arrived value being named by
 * describe_json_value. For replies, value_reply serialises with to_json_text and passes the result
 * to json_text_reply, which also takes JSON that was written by hand, such as the output of
 * bytes_to_json_array.
 */
#include "shell/args.h"

#include <array>
#include <cstring>

namespace vantir::shell {

using nlohmann::json;

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + to_json_text(value);
    case json::value_t::array:
    case json::value_t::binary:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::discarded:
      break;
  }
  return "unknown value";
}

CommandArgs::CommandArgs(std::string_view command, const json& record)
    : command_(command), record_(record) {}

bool CommandArgs::has(std::string_view key) const {
  return record_.is_object() && record_.contains(key);
}

void CommandArgs::fail(std::string_view key, std::string_view reason) const {
  throw InvalidArgs(invalid_args_text(command_, key, reason));
}

const json& CommandArgs::required(std::string_view key) const {
  // A key that holds null counts as present, so string() on it fails with "invalid type: null,
  // expected a string" and not with the missing-key text.
  if (!has(key)) {
    fail(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return record_.find(key).value();
}

const json& CommandArgs::value(std::string_view key) const { return required(key); }

std::string CommandArgs::string(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_string()) fail(key, "invalid type: " + describe_json_value(v) + ", expected a string");
  return v.get<std::string>();
}

std::int64_t CommandArgs::integer(std::string_view key) const {
  const json& v = required(key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_unsigned())
    fail(key, "invalid value: " + describe_json_value(v) + ", expected i64");
  // A number written as 5.0 is stored as floating point and ends here too. No return follows
  // because fail is declared noreturn.
  fail(key, "invalid type: " + describe_json_value(v) + ", expected i64");
}

std::vector<std::uint8_t> CommandArgs::bytes(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_array()) fail(key, "invalid type: " + describe_json_value(v) + ", expected a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const json& element : v) {
    if (element.is_number_unsigned()) {
      if (element.get<std::uint64_t>() > 255) {
        fail(key, "invalid value: " + describe_json_value(element) + ", expected u8");
      }
      out.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    } else if (element.is_number_integer()) {
      const std::int64_t n = element.get<std::int64_t>();
      if (n < 0 || n > 255) {
        fail(key, "invalid value: " + describe_json_value(element) + ", expected u8");
      }
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      fail(key, "invalid type: " + describe_json_value(element) + ", expected u8");
    }
  }
  return out;
}

std::string to_json_text(const json& value) {
  // The default handler would make dump throw on invalid UTF-8. With replace, the bad bytes become
  // U+FFFD, so a rejection text can still quote the string that arrived.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return to_json_text(json(std::string(text))); }

IpcReply value_reply(const json& value) { return json_text_reply(to_json_text(value)); }

IpcReply json_text_reply(std::string value_json) {
  IpcReply reply;
  // The text is stored without being parsed, so the caller must pass one complete JSON value.
  reply.value_json = std::move(value_json);
  return reply;
}

IpcReply error_reply(std::string text) {
  IpcReply reply;
  reply.ok = false;
  reply.error = std::move(text);
  return reply;
}

std::string bytes_to_json_array(const std::uint8_t* data, std::size_t size) {
  // Precomputed "n," texts make this a straight copy loop.
  static const auto table = [] {
    std::array<std::array<char, 4>, 256> t{};
    for (int i = 0; i < 256; ++i) {
      std::string s = std::to_string(i);
      t[i].fill(0);
      std::memcpy(t[i].data(), s.data(), s.size());
      // The longest number, 255, fills three bytes, which leaves the fourth free for the digit
      // count: 42 is stored as '4', '2', 0, 2.
      t[i][3] = static_cast<char>(s.size());
    }
    return t;
  }();
  std::string out;
  // Four bytes per element cover three digits and a comma, so the loop does not reallocate. The
  // bytes 0 and 255 give "[0,255]", 7 characters out of 10 reserved.
  out.reserve(2 + size * 4);
  out.push_back('[');
  for (std::size_t i = 0; i < size; ++i) {
    if (i) out.push_back(',');
    const auto& entry = table[data[i]];
    out.append(entry.data(), static_cast<std::size_t>(entry[3]));
  }
  out.push_back(']');
  return out;
}

}  // namespace vantir::shell
