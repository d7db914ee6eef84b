#include "releases.h"

#include "lib/http/cors.h"
#include "site_answers.h"

namespace vantir::services {
namespace {

using nlohmann::json;

// The release list of the downloads page. Deliberately out of date order,
// with a draft (never shown) newer than everything else, a pre-release
// holding only a macOS installer, installers for every system in the stable
// release, the update feed's JSON file, an upper-case Windows installer and
// an asset whose address is not a web link. An asset without an address of
// its own is served from "/releases/download/<tag>/<name>".
struct AssetRow {
  const char* name;
  long long size;
  long long downloads;
  const char* url = nullptr;
};

struct ReleaseRow {
  const char* name;
  const char* tag;
  bool draft;
  bool prerelease;
  const char* published_at;
  const char* body;
  std::vector<AssetRow> assets;
};

const std::vector<ReleaseRow>& release_rows() {
  static const std::vector<ReleaseRow> rows = {
      {"",
       "v2.18.0",
       false,
       false,
       "2026-01-15T09:30:00Z",
       "Bug fixes.\nNotes keep their colour after <script>alert(1)</script> a reload.",
       {{"VANTIRPDF-2.18.0-SETUP.EXE", 5242880, 1234567},
        {"VantirPDF-2.18.0.x86_64.rpm", 1023, 0, "javascript:alert(document.domain)"}}},
      {"VantirPDF 3.0 (unpublished)",
       "v3.0.0",
       true,
       false,
       "2026-09-01T00:00:00Z",
       "Draft.",
       {{"VantirPDF_3.0.0_x64-setup.exe", 100, 0}, {"VantirPDF_3.0.0_amd64.deb", 100, 0}}},
      {"VantirPDF 2.19.3",
       "v2.19.3",
       false,
       false,
       "2026-03-02T12:00:00Z",
       "## What's new\n- **Faster** page rendering\n- Sticky notes in `dark` mode",
       {{"latest.json", 2048, 99},
        {"VantirPDF_2.19.3_x64_en-US.msi", 7340032, 4321},
        {"VantirPDF_2.19.3_x64-setup.exe", 6291456, 10},
        {"VantirPDF_2.19.3_amd64.deb", 8912896, 1536},
        {"VantirPDF_2.19.3_amd64.AppImage", 94371840, 7}}},
      {"VantirPDF 2.20.0 beta 1",
       "v2.20.0-beta.1",
       false,
       true,
       "2026-04-10T08:00:00Z",
       "",
       {{"VantirPDF_2.20.0-beta.1_aarch64.dmg", 10485760, 3}, {"latest.json", 2048, 0}}},
  };
  return rows;
}

}  // namespace

json release_list(const std::string& origin) {
  json list = json::array();
  for (const ReleaseRow& row : release_rows()) {
    json assets = json::array();
    for (const AssetRow& asset : row.assets) {
      const std::string own = std::string("/releases/download/") + row.tag + "/" + asset.name;
      assets.push_back({{"name", asset.name},
                        {"size", asset.size},
                        {"download_count", asset.downloads},
                        {"browser_download_url", asset.url ? asset.url : origin + own}});
    }
    list.push_back({{"name", row.name},
                    {"tag_name", row.tag},
                    {"draft", row.draft},
                    {"prerelease", row.prerelease},
                    {"published_at", row.published_at},
                    {"body", row.body},
                    {"assets", assets}});
  }
  return list;
}

void add_releases(Router& router) {
  router.add({"releases", "latest"}, {"GET"}, [](const RouteRequest& rr, Response& res) {
    allow_any_origin(res);
    res.set_header("Cache-Control", "no-store");
    send_json(res, 200, release_list(request_origin(rr.req)));
  });
  router.add({"releases", "download"}, {"GET"}, [](const RouteRequest& rr, Response& res) {
    if (rr.rest.size() != 2) return send_text(res, 404, "Not Found");
    res.set_header("Content-Disposition", "attachment");
    res.set_content("stand-in installer " + rr.rest[1] + "\n", "application/octet-stream");
  });
}

}  // namespace vantir::services
