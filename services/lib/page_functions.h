// Stand-ins for the two serverless functions the interface calls by plain
// HTTP: the Word conversion (PDF in, DOCX out) and the consent-region check.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "router.h"

namespace vantir::services {

struct WordConversionConfig {
  // The LibreOffice program, looked up on PATH when it has no slash.
  std::string office = "soffice";
  // The limit of a conversion: `timeout`, and `per_page` more for each page
  // (LibreOffice's import takes a few seconds a page).
  std::chrono::seconds timeout{120};
  std::chrono::milliseconds per_page{6000};
  // Documents of more pages are cut into pieces of `pages_per_piece` pages
  // (qpdf), converted by up to `parallel` LibreOffice processes at once,
  // each taking `batch` pieces a run, and joined into one Word document, each
  // piece from a new page. LibreOffice's import puts a piece's pages all on
  // one Word page, so one page a piece keeps the document's pages.
  int pages_per_piece = 1;
  int parallel = 0;  // 0: one per processor, at least 2
  int batch = 0;     // 0: all the pieces a process would get, 96 at most
  // Set: answered with status 200 and this body instead of converting
  // (lets tests see how the interface takes a reply that is not a DOCX).
  std::optional<std::string> forced_reply;
};

// "eu": the banner must be shown; "outside": it need not; "fail": the
// function answers 503.
struct ConsentRegionConfig {
  std::string answer = "outside";
};

// Standard base64 (RFC 4648, "=" padding); nullopt on any other character
// or a bad length.
std::optional<std::string> decode_base64(std::string_view text);

struct ConversionResult {
  int status = 200;  // 200 with `docx`, else an error status with `message`
  std::string docx;
  std::string message;
};

// The conversions under way: the process groups of their children and their
// scratch folders. Stopping the services stops them all, so no LibreOffice
// or qpdf process and no scratch file outlives the services.
class ConversionControl {
 public:
  // Kills every child's process group, waits up to `grace` for the
  // conversions to end and clean up, then removes whatever folder of theirs
  // is left. No conversion starts a child afterwards.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));
  bool stopping() const;

  // Starts a child with `spawn` (which answers its pid, or -1) unless the
  // services are stopping, and keeps its process group (the child's own)
  // until forget_group(). Answers the pid; -1 when it did not start, -3
  // when stopping.
  pid_t start_group(const std::function<pid_t()>& spawn);
  void forget_group(pid_t group);
  // False when stopping: the folder must not be used.
  bool add_folder(const std::filesystem::path& folder);
  void forget_folder(const std::filesystem::path& folder);

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool stopping_ = false;
  std::set<pid_t> groups_;
  std::set<std::filesystem::path> folders_;
};

// What a conversion checks while it waits on its children: the services
// stopping (`control`) and the client giving up (`abandoned`). Either ends
// the children's process groups at once and the conversion with status 503.
struct ConversionWatch {
  ConversionControl* control = nullptr;
  std::function<bool()> abandoned;
};

// Converts PDF bytes to DOCX with LibreOffice headless in a fresh folder and
// profile of its own (one per piece), killed when it overruns the time-out.
ConversionResult convert_pdf_to_docx(const std::string& pdf, const WordConversionConfig& config,
                                     const ConversionWatch& watch = {});

// Joins Word documents made by LibreOffice's PDF import (unpacked, each in a
// folder) into the first one, in order, each after a page break: bodies,
// fonts, media and their relationships, with drawing ids kept unique.
// False when a folder does not hold such a document, or `stop` answered
// true between two pieces.
bool join_unpacked_docx(const std::vector<std::filesystem::path>& folders,
                        const std::function<bool()>& stop = {});

// Command-line options of the two functions: --office PATH,
// --docx-timeout SECONDS, --docx-reply TEXT, --consent-region eu|outside|fail.
// Answers how many arguments from args[i] it took (0: not one of them; -1:
// a bad value, `error` set).
int parse_page_function_option(const std::vector<std::string>& args, size_t i,
                               WordConversionConfig& word, ConsentRegionConfig& consent,
                               std::string& error);
std::string page_function_usage();

// POST /functions/pdf-to-docx ({"pdf_data": base64}) and POST /api/check-eu.
// A conversion whose client closes the connection is stopped. Answers the
// control of the conversions, to stop them with the services.
std::shared_ptr<ConversionControl> add_page_functions(Router& router, WordConversionConfig word,
                                                      ConsentRegionConfig consent);

}  // namespace vantir::services
