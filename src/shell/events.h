// Page listeners of named events and the scripts that deliver events and
// channel messages to the page through __VANTIR_INTERNALS__.runCallback.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantir::shell {

struct Listener {
  std::uint32_t event_id;
  std::int64_t handler;  // the page's callback id
};

// Thread-safe: delivery threads emit while the main thread registers.
class EventRegistry {
 public:
  // Registers a page callback for `event`; returns the listener's event id.
  std::uint32_t listen(const std::string& event, std::int64_t handler);
  void unlisten(const std::string& event, std::uint32_t event_id);
  std::vector<Listener> listeners(const std::string& event) const;
  // Drops every listener (a new page was loaded: its callback ids are new).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
};

// Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

// The script that hands {event, id, payload} to the page's callback.
std::string event_delivery_script(std::int64_t handler, std::string_view event,
                                  std::uint32_t event_id, const nlohmann::json& payload);

// The script that hands one message of an ordered channel to the page:
// {index, message}, or {index, end: true} for the final one.
std::string channel_message_script(std::int64_t channel_id, std::uint64_t index,
                                   const nlohmann::json& message);
std::string channel_end_script(std::int64_t channel_id, std::uint64_t index);

// The channel a command argument names: "__CHANNEL__:<id>", as the page's
// Channel writes itself into arguments (a bare id is taken too). Nothing when
// the key is missing or names no channel.
std::optional<std::int64_t> channel_argument(const nlohmann::json& args, std::string_view key);

}  // namespace vantir::shell
