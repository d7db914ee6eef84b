/*
 * Registers two GET routes, one answering the embedded chooser script and one answering a JSON
 * list of the documents that script can offer. Both folders are captured by value and read again
 * at each request, so a file added while the server runs appears in the next list.
 */
#include "chooser.h"

#include "site_answers.h"

namespace vantir::services {

// chooser.js, embedded at build time (tools/embed-scripts.cmake).
std::vector<std::string> chooser_scripts();

void add_chooser(Router& router, std::filesystem::path test_docs,
                 std::filesystem::path search_docs) {
  using nlohmann::json;
  // The script is taken once, at registration, so an empty script list makes at(0) throw here and
  // not during a request.
  router.add({"chooser", "dropins.js"}, {"GET"},
             [script = chooser_scripts().at(0)](const RouteRequest&, Response& res) {
               res.set_header("Cache-Control", "no-store");
               res.set_content(script, "text/javascript; charset=utf-8");
             });
  router.add({"chooser", "files"}, {"GET"},
             [search_docs, test_docs](const RouteRequest& rr, Response& res) {
               const std::string origin = request_origin(rr.req);
               json files = json::array();
               // The prefix has to name a route serving the same folder, since the link is built
               // from text alone.
               auto offer = [&](const std::filesystem::path& dir, const std::string& prefix) {
                 for (const auto& entry : files_of(dir)) {
                   const std::string name = entry.path().filename().string();
                   files.push_back({{"name", name},
                                    {"link", origin + prefix + url_component(name)},
                                    {"bytes", entry.file_size()}});
                 }
               };
               offer(test_docs, "/docs/cors/");
               if (!search_docs.empty()) offer(search_docs, "/search-docs/");
               res.set_header("Cache-Control", "no-store");
               send_json(res, 200, files);
             });
}

}  // namespace vantir::services
