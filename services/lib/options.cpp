/*
 * Declares the command line with CLI11 and turns the arguments into Options. CommandLine binds
 * some options straight to fields of Options and gathers the others in members of its own, which
 * parse_options converts and copies once the parse has succeeded. Test faults and then the backend
 * settings are applied last. A failure comes back as text in the result's `error`, and a call for
 * help as its `help` flag. usage builds the same CommandLine just to print its help.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <limits>

namespace vantir::services {
namespace {

// Whole decimal numbers only: CLI11's own conversion reads "010" as octal,
// "0x10" as hexadecimal and lets spaces through, none of which a port or a
// count typed on a command line means.
template <class T>
CLI::Option* add_number(CLI::App& app, const std::string& name, T& target, long long min,
                        long long max, const std::string& description) {
  // The option is read as text and converted in the callback, which is what keeps CLI11's own
  // conversion out. The callback holds `target` by reference, so the target must outlive the
  // parse.
  return app
      .add_option_function<std::string>(
          name,
          [&target, name, min, max](const std::string& text) {
            long long n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            // from_chars stops at the first character that does not fit, so the end is compared
            // too: "80x" converts to 80 but stops short and is refused. Empty text, "+5" and " 5"
            // fail at the start, and a number too large for long long sets `ec`.
            if (ec != std::errc() || end != text.data() + text.size() || n < min || n > max) {
              // The message names the bounds, such as "from 0 to 65535", and with kNoMax just "at
              // least 1".
              std::string range =
                  max == std::numeric_limits<long long>::max()
                      ? "at least " + std::to_string(min)
                      : "from " + std::to_string(min) + " to " + std::to_string(max);
              throw CLI::ValidationError(name,
                                         "expected a whole number " + range + ": \"" + text + "\"");
            }
            target = static_cast<T>(n);
          },
          description)
      ->type_name("N")
      ->take_last();
}

// An option given more than once keeps its last value, so callers can add
// to `make run-web`'s options; the listed ones gather every value.
CLI::Option* add_list(CLI::App& app, const std::string& name, std::vector<std::string>& target,
                      const std::string& type, const std::string& description) {
  // A vector option would otherwise take several values after one flag. Without extra arguments
  // each flag takes one, so "--settings a --settings b" gives both files and the argument after a
  // value is left alone.
  return app.add_option(name, target, description)
      ->type_name(type)
      ->take_all()
      ->allow_extra_args(false);
}

constexpr long long kMaxCount = 100000;
// Stands for no upper bound; add_number compares with this same value to word its message.
constexpr long long kNoMax = std::numeric_limits<long long>::max();

// What --test-fault may ask for. The project's tests use these to see how
// the interface copes with a service that is down or answers nonsense; a
// real run never names them.
const char* const kTestFaults = "relay-a-down, relay-b-down, docx-reply=TEXT";

// Returns an empty string when the fault is known, otherwise the message for the user. For
// "docx-reply=abc" the text after the equals sign, "abc", becomes the forced reply.
std::string apply_test_fault(const std::string& fault, Options& options) {
  if (fault == "relay-a-down") {
    options.relay_a_down = true;
  } else if (fault == "relay-b-down") {
    options.relay_b_down = true;
  } else if (fault.rfind("docx-reply=", 0) == 0) {
    options.word_conversion.forced_reply = fault.substr(std::string("docx-reply=").size());
  } else {
    return "--test-fault: unknown fault \"" + fault + "\" (known: " + kTestFaults + ")";
  }
  return "";
}

// The parser together with the variables it writes to. CLI11 keeps references to these members and
// to the Options given to the constructor, so both must stay where they are until the parse is
// over.
struct CommandLine {
  CLI::App app{"Serves the web build and the local stand-ins on 127.0.0.1 (port 0: a free port).",
               "vantir-services"};
  std::string web_root;
  std::string test_docs;
  std::string search_index;
  std::string data_dir;
  std::vector<std::string> test_hosts;
  std::vector<std::string> settings_files;
  std::vector<std::string> allow_origins;
  std::vector<std::string> test_faults;
  // In this and the next two, 0 means the option was not given: their minimum is 1, so a user
  // cannot enter 0. parse_options then leaves the default in Options alone.
  long long fetch_timeout_ms = 0;
  int docx_timeout_seconds = 0;
  int upload_idle_seconds = 0;

  explicit CommandLine(Options& o) {
    app.add_option("--web-root", web_root, "the web build to serve")
        ->type_name("DIR")
        ->required()
        ->take_last();
    // Written straight into Options, as are the other numbers bound to a field of `o`; if such an
    // option is missing, the field keeps its default.
    add_number(app, "--port", o.port, 0, 65535, "the port on 127.0.0.1 (0: a free one)")
        ->required();
    app.add_option("--test-docs", test_docs, "serve the documents of DIR under /test-docs")
        ->type_name("DIR")
        ->take_last();
    app.add_option("--search-index", search_index,
                   "the search stand-in's index (tools/build-search-index.mjs)")
        ->type_name("DIR")
        ->take_last();

    const std::string fetching = "Fetching (relays and PDF proxy)";
    add_list(app, "--allow-test-host", test_hosts, "NAME",
             "fetch this host whatever it resolves to (local test documents; repeatable)")
        ->group(fetching);
    add_number(app, "--fetch-max-bytes", o.fetch.max_bytes, 1, kNoMax,
               "the largest answer a fetch takes")
        ->group(fetching);
    add_number(app, "--fetch-timeout-ms", fetch_timeout_ms, 1, kNoMax,
               "how long a fetch may take, in milliseconds")
        ->group(fetching);

    const std::string functions = "Word conversion and consent region";
    app.add_option("--office", o.word_conversion.office,
                   "the LibreOffice program converting PDF to Word")
        ->type_name("PATH")
        ->take_last()
        ->group(functions);
    add_number(app, "--docx-timeout", docx_timeout_seconds, 1, kNoMax,
               "base limit in seconds of each Word conversion step (processor time for a piece), "
               "before its time per page")
        ->group(functions);
    add_number(app, "--docx-pages-per-piece", o.word_conversion.pages_per_piece, 1, kMaxCount,
               "pages converted in one piece")
        ->group(functions);
    add_number(app, "--docx-parallel", o.word_conversion.parallel, 1, kMaxCount,
               "pieces of one document converted at once")
        ->group(functions);
    add_number(app, "--docx-batch", o.word_conversion.batch, 1, kMaxCount,
               "pieces handed to one office process")
        ->group(functions);
    add_number(app, "--docx-processes", o.word_conversion.processes, 1, kMaxCount,
               "office processes at most")
        ->group(functions);
    add_number(app, "--docx-conversions", o.word_conversion.conversions, 1, kMaxCount,
               "conversions under way at most (more get 503)")
        ->group(functions);
    app.add_option("--consent-region", o.consent_region.answer,
                   "what the region check answers (fail: 503)")
        ->type_name("REGION")
        ->check(CLI::IsMember({"eu", "outside", "fail"}))
        ->take_last()
        ->group(functions);

    const std::string backend = "Backend stand-in (under /v1)";
    add_list(app, "--settings", settings_files, "FILE",
             "read PUBLIC_APPWRITE_* ids from FILE (repeatable; the environment and earlier "
             "files win)")
        ->group(backend);
    app.add_option("--data-dir", data_dir,
                   "keep share records and files in DIR (default: a temporary folder removed "
                   "at exit)")
        ->type_name("DIR")
        ->take_last()
        ->group(backend);
    add_list(app, "--allow-origin", allow_origins, "ORIGIN",
             "another page origin allowed to call with credentials (the server's own and "
             "vantir-app://localhost always are; repeatable)")
        ->group(backend);
    add_number(app, "--upload-idle-seconds", upload_idle_seconds, 1, kNoMax,
               "an unfinished upload no chunk reached for N seconds is removed and its id free "
               "again (default 600)")
        ->group(backend);

    add_list(app, "--test-fault", test_faults, "FAULT",
             std::string("for the project's tests only, never in a real run: make a service "
                         "fail on purpose (repeatable): ") +
                 kTestFaults)
        ->group("Testing");
  }
};

}  // namespace

std::string usage() {
  // The options are needed only as something to bind to; nothing is parsed into them.
  Options options;
  CommandLine command_line(options);
  return command_line.app.help();
}

// The caller has to look at `help` and `error` before using the options: on an early return they
// may be filled only in part.
ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  CommandLine cl(o);
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    cl.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so it has to be caught first or a plain --help would be
    // reported as an error.
    parsed.help = true;
    return parsed;
  } catch (const CLI::ParseError& e) {
    parsed.error = e.what();
    return parsed;
  }
  o.web_root = cl.web_root;
  o.test_docs = cl.test_docs;
  o.search_index = cl.search_index;
  // Host names are matched as the URL parser writes them: in lower case.
  for (std::string host : cl.test_hosts) {
    // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
    // may hold.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    o.fetch.test_hosts.push_back(host);
  }
  if (cl.fetch_timeout_ms > 0) o.fetch.timeout = std::chrono::milliseconds(cl.fetch_timeout_ms);
  if (cl.docx_timeout_seconds > 0)
    o.word_conversion.timeout = std::chrono::seconds(cl.docx_timeout_seconds);
  if (!cl.data_dir.empty()) o.backend.data_dir = cl.data_dir;
  // Appended, so origins already in the options stay beside those from the command line.
  o.backend.allowed_origins.insert(o.backend.allowed_origins.end(), cl.allow_origins.begin(),
                                   cl.allow_origins.end());
  if (cl.upload_idle_seconds > 0)
    o.backend.stale_upload_after = std::chrono::seconds(cl.upload_idle_seconds);
  // Faults are applied in the order given, and the first unknown one ends the parse with its
  // message, before any settings file is handed on.
  for (const auto& fault : cl.test_faults) {
    parsed.error = apply_test_fault(fault, o);
    if (!parsed.error.empty()) return parsed;
  }
  backend::SettingsSources sources;
  // The order of the command line is kept because it decides which file wins when two name the
  // same id.
  sources.files.assign(cl.settings_files.begin(), cl.settings_files.end());
  // Comes last, so the settings are applied to a backend that already has its data folder, origins
  // and upload time from the command line. What it returns becomes the result's error text.
  parsed.error = backend::apply_settings(sources, o.backend);
  return parsed;
}

}  // namespace vantir::services
