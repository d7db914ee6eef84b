/*
 * Keeps the table of event listeners and writes the scripts that carry events and channel messages
 * into the page. EventRegistry guards its map and id counter with one mutex. The script builders
 * wrap their data in a small JSON record and share run_callback, which calls the page's handler by
 * its number. channel_argument works the other way and reads a channel number out of the page's
 * arguments.
 */
#include "shell/events.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vantir::shell {

using nlohmann::json;

std::uint32_t EventRegistry::listen(const std::string& event, std::int64_t handler) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = next_id_++;
  listeners_[event].push_back({id, handler});
  return id;
}

void EventRegistry::unlisten(const std::string& event, std::uint32_t event_id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Listener& l) { return l.event_id == event_id; }),
             list.end());
  // Removes the name together with its last listener, so the map does not gather empty lists.
  if (list.empty()) listeners_.erase(it);
}

std::vector<Listener> EventRegistry::listeners(const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  // Returns a copy, so the caller can walk it without the lock while others listen or unlisten. A
  // listener removed after this call is still in the copy.
  return it == listeners_.end() ? std::vector<Listener>{} : it->second;
}

void EventRegistry::clear() {
  std::lock_guard lock(mutex_);
  // next_id_ is left as it is, so a late unlisten with an id from before cannot hit a listener
  // added afterwards.
  listeners_.clear();
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

namespace {

// ASCII-only JSON: the text is spliced into a script, so no raw line
// separators or invalid UTF-8 can reach the page's parser.
std::string script_json(const json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string run_callback(std::int64_t id, const json& data) {
  // The function wrapper keeps "i" out of the page's globals, and the guards make the script do
  // nothing in a page that lacks the bridge object.
  return "(function(){var i=window.__VANTIR_INTERNALS__;if(i&&i.runCallback)i.runCallback(" +
         std::to_string(id) + "," + script_json(data) + ");})();";
}

}  // namespace

std::string event_delivery_script(std::int64_t handler, std::string_view event,
                                  std::uint32_t event_id, const json& payload) {
  return run_callback(handler,
                      json{{"event", std::string(event)}, {"id", event_id}, {"payload", payload}});
}

std::string channel_message_script(std::int64_t channel_id, std::uint64_t index,
                                   const json& message) {
  return run_callback(channel_id, json{{"index", index}, {"message", message}});
}

std::string channel_end_script(std::int64_t channel_id, std::uint64_t index) {
  return run_callback(channel_id, json{{"index", index}, {"end", true}});
}

std::optional<std::int64_t> channel_argument(const json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto value = args.find(key);
  if (value == args.end()) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (!value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix) || text.size() == kPrefix.size()) return std::nullopt;
  std::int64_t id = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data() + kPrefix.size(), end, id);
  // The number must reach the end of the text: "__CHANNEL__:42" gives 42, while "__CHANNEL__:42x"
  // stops at the x and gives nothing. A value too large for 64 bits sets the error.
  if (error != std::errc() || at != end) return std::nullopt;
  return id;
}

}  // namespace vantir::shell
