// Events from the native side to the page's listeners.
#include <gtest/gtest.h>

#include <thread>

#include "support/test_app.h"

namespace vantir::shell {
namespace {

using nlohmann::json;
using testing::TestApp;

TEST(Events, ListenersReceiveEventIdAndPayload) {
  TestApp t;
  auto r = t.invoke("plugin:event|listen",
                    {{"event", "file-opened"}, {"target", {{"kind", "Any"}}}, {"handler", 4242}});
  ASSERT_TRUE(r.ok) << r.error;
  // The reply is the listener's id in decimal; it is needed to recognise the delivery and to
  // remove the listener.
  const long long id = std::stoll(r.value_json);
  t.listen("file-opened", 77);
  // A listener for another event, which must stay silent; the count of two below would show it.
  t.listen("deep-link", 5);

  // `emit` gives back an error or nothing, so an empty result means success.
  ASSERT_FALSE(t.handle.emit("file-opened", "/home/ann/a b\"c'.pdf").has_value());
  const auto events = t.delivered();
  ASSERT_EQ(events.size(), 2u);
  // Deliveries come in the order of registration: 4242 first, then 77.
  EXPECT_EQ(events[0].handler, 4242);
  EXPECT_EQ(events[0].event, "file-opened");
  EXPECT_EQ(events[0].id, id);
  // The quotes in the path must arrive escaped as JSON, the same as a plain dump of the string.
  EXPECT_EQ(events[0].payload_json, json("/home/ann/a b\"c'.pdf").dump());
  EXPECT_EQ(events[1].handler, 77);

  // Unlisten removes exactly that listener.
  EXPECT_TRUE(t.invoke("plugin:event|unlisten", {{"event", "file-opened"}, {"eventId", id}}).ok);
  // Scripts pile up on the fake platform; without this the two earlier deliveries would be counted
  // again.
  t.platform->clear_scripts();
  t.handle.emit("file-opened", "x");
  const auto after = t.delivered();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].handler, 77);

  // An event without listeners is no failure.
  t.platform->clear_scripts();
  EXPECT_FALSE(t.handle.emit("nobody-listens", 1).has_value());
  EXPECT_TRUE(t.delivered().empty());
}

// A reload or navigation gives the page new callback ids: the old listeners
// are dropped when the new document arrives, so emissions run no script for
// a handler that no longer exists.
TEST(Events, ANewPageStartsWithNoListeners) {
  TestApp t;
  std::vector<std::string> delivered_events;
  // The steps run inside `run`, where the platform's page load callback is called directly, as a
  // reload would do.
  t.platform->on_run = [&](testing::FakePlatform& p) {
    t.listen("file-opened", 11);
    t.listen("deep-link", 12);
    p.callbacks.on_page_load();  // the reload
    // Drops whatever ran before the reload, so the check below sees only what the two emissions
    // cause.
    p.clear_scripts();
    t.handle.emit("file-opened", "/a.pdf");
    t.handle.emit("deep-link", "x");
    EXPECT_TRUE(t.delivered().empty());
    t.listen("file-opened", 21);  // the new page's listener
    t.handle.emit("file-opened", "/a.pdf");
    for (const auto& e : t.delivered()) {
      // Kept outside the hook because the comparison follows after `run` has returned. If the hook
      // never ran, the list would be empty and the test would fail.
      delivered_events.push_back(e.event + " " + std::to_string(e.handler));
    }
    return 0;
  };
  ASSERT_EQ(t.app->run({}), 0);
  EXPECT_EQ(delivered_events, std::vector<std::string>{"file-opened 21"});
}

TEST(Events, PagePayloadsCannotBreakOutOfTheScript) {
  TestApp t;
  t.listen("deep-link", 1);
  // Ends a string and a call, adds a U+2028 line separator, a closing script tag and a line break,
  // and finishes with a byte that is not valid UTF-8.
  const std::string hostile = "\");alert(1);//\u2028</script>\n\xff";
  t.handle.emit("deep-link", hostile);
  t.platform->drain();
  const auto scripts = t.platform->scripts();
  ASSERT_EQ(scripts.size(), 1u);
  // The loop variable is unsigned on purpose: as a signed char, a byte such as 0xE2 would be
  // negative and pass the comparison.
  for (unsigned char c : scripts[0]) EXPECT_LT(c, 0x80);  // ASCII only
  EXPECT_EQ(scripts[0].find('\n'), std::string::npos);
  const auto event = testing::parse_delivery_script(scripts[0]);
  ASSERT_TRUE(event.has_value());
  // The payload survives the escaping whole, except for the invalid byte, which becomes U+FFFD (EF
  // BF BD).
  EXPECT_EQ(json::parse(event->payload_json).get<std::string>(),
            "\");alert(1);//\u2028</script>\n\xEF\xBF\xBD");
}

TEST(Events, EmissionFromAnotherThreadIsDeliveredOnTheMainThread) {
  TestApp t;
  t.listen("debug-info", 9);
  // The thread gets its own copy of the handle, and the join makes sure the emission is over
  // before the scripts are looked at.
  std::thread([h = t.handle] { h.emit("debug-info", "File loading attempt 1 of 30"); }).join();
  EXPECT_TRUE(t.platform->scripts().empty());  // not evaluated off the main thread
  // `delivered` runs the queued work on this thread, which is why the script exists now and did
  // not a line earlier.
  const auto events = t.delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, "\"File loading attempt 1 of 30\"");
}

TEST(Events, ListenChecksItsArguments) {
  TestApp t;
  auto r = t.invoke("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}});
  EXPECT_EQ(r.error,
            "invalid args `event` for command `listen`: Event name must include only alphanumeric "
            "characters, `-`, `/`, `:` and `_`.");
  // A number written as a string is refused, not converted.
  r = t.invoke("plugin:event|listen", {{"event", "ok"}, {"handler", "1"}});
  EXPECT_EQ(
      r.error,
      "invalid args `handler` for command `listen`: invalid type: string \"1\", expected i64");
  r = t.invoke("plugin:event|listen", {{"event", "ok"}});
  EXPECT_EQ(r.error,
            "invalid args `handler` for command `listen`: command listen missing required key "
            "handler");
  // The page may emit to its own listeners.
  t.listen("note", 3);
  // This goes through the capability check like any other command, and the object arrives as
  // compact JSON.
  EXPECT_TRUE(t.invoke("plugin:event|emit", {{"event", "note"}, {"payload", {{"a", 1}}}}).ok);
  const auto events = t.delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"({"a":1})");
}

TEST(Channels, MessagesAreNumberedAndEnd) {
  TestApp t;
  t.handle.send_channel_message(11, 0, json{{"event", "Started"}});
  // The end takes the next number after the last message, here 1 after the single message 0, so
  // the page can put it in order.
  t.handle.end_channel(11, 1);
  t.platform->drain();
  const auto scripts = t.platform->scripts();
  ASSERT_EQ(scripts.size(), 2u);
  // Looks for the call within the script, so the text around it may change freely.
  EXPECT_NE(scripts[0].find(R"(runCallback(11,{"index":0,"message":{"event":"Started"}}))"),
            std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[1].find(R"(runCallback(11,{"end":true,"index":1}))"), std::string::npos)
      << scripts[1];
}

// The channel a command's argument names, as the page's Channel object
// writes itself ("__CHANNEL__:<id>") or as a bare id.
TEST(Channels, ArgumentsNameTheirChannel) {
  // 4294967296 is 2 to the power of 32 and shows that ids are not cut to 32 bits. After the prefix
  // there must be digits and nothing else, so "7x" and " 7" give no id. A bare id counts only as a
  // whole number: the string "7" and 1.5 do not.
  const std::vector<std::pair<json, std::optional<std::int64_t>>> cases = {
      {"__CHANNEL__:7", 7},
      {"__CHANNEL__:4294967296", 4294967296},
      {41, 41},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:7x", std::nullopt},
      {"__CHANNEL__: 7", std::nullopt},
      {"__channel__:7", std::nullopt},
      {"7", std::nullopt},
      {1.5, std::nullopt},
      {nullptr, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [value, id] : cases) {
    EXPECT_EQ(channel_argument(json{{"onEvent", value}}, "onEvent"), id) << value;
  }
  EXPECT_EQ(channel_argument(json::object(), "onEvent"), std::nullopt);
  // Arguments that are a list have no keys to look up; the answer is an empty result, not an
  // exception.
  EXPECT_EQ(channel_argument(json::array({"__CHANNEL__:7"}), "onEvent"), std::nullopt);
}

}  // namespace
}  // namespace vantir::shell
