/*
 * Registers two POST routes behind one shared origin check and answers them. A conversion request
 * has its body checked, takes a place among the running conversions, and goes to
 * convert_pdf_to_docx, whose status decides between sending the document and sending a plain-text
 * message. The route's handler shares ownership of the slots and the control, so both outlive
 * add_page_functions, and the caller gets the same control back.
 */
#include "page_functions.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/encoding/base64.h"
#include "lib/encoding/json_text.h"
#include "lib/http/cors.h"
#include "lib/http/guarded_server.h"

namespace vantir::services {
namespace {

constexpr const char* kDocxType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr const char* kRetryAfterSeconds = "30";

void answer_json(Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// A conversion's place among those in flight, held while it runs.
class Entry {
 public:
  explicit Entry(ConversionSlots& slots) : slots_(slots), entered_(slots.enter()) {}
  ~Entry() {
    if (entered_) slots_.leave();
  }
  // A copy would call leave() a second time for a single enter().
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  ConversionSlots& slots_;
  bool entered_;
};

void convert(const WordConversionConfig& word, ConversionControl& control, ConversionSlots& slots,
             const RouteRequest& rr, Response& res) {
  nlohmann::json body = read_json(rr.req.body);
  // The order matters: is_object() comes first, so that a body that is an array or a bare value is
  // refused before it is looked up by key.
  if (!body.is_object() || !body.contains("pdf_data") || !body["pdf_data"].is_string()) {
    return send_text(res, 400, "expected a JSON object with pdf_data");
  }
  auto pdf = decode_base64(body["pdf_data"].get_ref<const std::string&>());
  // rfind with position 0 matches only at the very start, so a file with even one byte before
  // "%PDF-" gets the 400.
  if (!pdf || pdf->rfind("%PDF-", 0) != 0) {
    return send_text(res, 400, "pdf_data is not a base64 PDF");
  }
  // A forced reply is sent before a place is taken, so it never meets the 503 below, but the
  // request must still carry a well-formed PDF.
  if (word.forced_reply) {
    res.status = 200;
    res.set_content(*word.forced_reply, "text/plain; charset=utf-8");
    return;
  }
  // Held until convert returns, so each return below gives the place back, failures included.
  Entry entry(slots);
  if (!entry) {
    res.set_header("Retry-After", kRetryAfterSeconds);
    return send_text(res, 503, "Too many Word conversions are under way. Try again in a minute.");
  }
  // A client that closes its connection no longer waits for the document:
  // the conversion stops with it.
  ConversionWatch watch{&control, nullptr};
  if (const ConnectionStream* connection = current_connection()) {
    watch.abandoned = [connection] { return connection->client_gone(); };
  }
  ConversionResult result = convert_pdf_to_docx(*pdf, word, slots, watch);
  if (result.status != 200) return send_text(res, result.status, result.message);
  res.status = 200;
  res.set_content(std::move(result.docx), kDocxType);
}

}  // namespace

std::shared_ptr<ConversionControl> add_page_functions(Router& router, WordConversionConfig word,
                                                      ConsentRegionConfig consent,
                                                      std::vector<std::string> allowed_origins) {
  auto control = std::make_shared<ConversionControl>();
  // hardware_concurrency() may answer 0 when the count is unknown; the floor of 2 covers that: 0
  // or 1 gives 2, 8 gives 8.
  const size_t processes = word.processes > 0
                               ? static_cast<size_t>(word.processes)
                               : std::max<size_t>(2, std::thread::hardware_concurrency());
  auto slots = std::make_shared<ConversionSlots>(processes, static_cast<size_t>(word.conversions));
  // Both functions serve the app alone: the conversion runs LibreOffice,
  // and the region answer is about the caller, no other page's business.
  auto own_pages_only = [allowed_origins = std::move(allowed_origins)](RouteHandler handler) {
    return [allowed_origins, handler = std::move(handler)](const RouteRequest& rr, Response& res) {
      // Runs before the OPTIONS branch, so a refused origin gets 403 for its preflight too.
      if (!allow_page_origin(rr.req, res, allowed_origins)) {
        return send_text(res, 403, "requests from this page's origin are refused");
      }
      // Preflights end here; the handlers see only POST.
      if (rr.req.method == "OPTIONS") {
        return answer_preflight(rr.req, res, rr.req.has_header("Origin"), "POST, OPTIONS");
      }
      handler(rr, res);
    };
  };
  router.add({"functions", "pdf-to-docx"}, {"POST", "OPTIONS"},
             own_pages_only([word, control, slots](const RouteRequest& rr, Response& res) {
               convert(word, *control, *slots, rr, res);
             }));
  router.add({"api", "check-eu"}, {"POST", "OPTIONS"},
             own_pages_only([consent](const RouteRequest&, Response& res) {
               // Set before the branch, so the 503 carries it as well.
               res.set_header("Cache-Control", "no-store");
               if (consent.answer == "fail") return send_text(res, 503, "region unknown");
               answer_json(res, 200, {{"showCookieBanner", consent.answer == "eu"}});
             }));
  return control;
}

}  // namespace vantir::services
