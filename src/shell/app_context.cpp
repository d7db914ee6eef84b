/*
 * Turns the compiled-in JSON texts into the AppContext the shell is built with. build_app_context
 * drives the work: it reads the AppConfig, then the PackageInfo, which borrows the configuration's
 * version when the package gives none, and last the permission catalogue and the authority
 * resolved against it. The small member readers at the top give a missing or null key its fallback
 * and throw on a wrong type, so the parse functions read as plain lists of keys and defaults.
 * Values refused by these checks surface as ConfigError.
 */
#include "shell/app_context.h"

#include <cctype>
#include <charconv>

namespace vantir::shell {

using nlohmann::json;

namespace {

bool is_numeric_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Accepts dot-separated parts made of letters, digits and hyphens. An empty part fails wherever it
// stands: for "a." the second round starts at position 2, the end of the text, where substr yields
// an empty part instead of throwing.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::uint64_t parse_number(std::string_view part, std::string_view whole) {
  if (!is_numeric_identifier(part) || (part.size() > 1 && part[0] == '0')) {
    throw ConfigError("invalid version \"" + std::string(whole) + "\"");
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The characters are known to be digits here, so what this catches is overflow:
  // 18446744073709551616, one more than the largest 64-bit value, makes from_chars report out of
  // range.
  if (ec != std::errc() || ptr != part.data() + part.size()) {
    throw ConfigError("invalid version \"" + std::string(whole) + "\"");
  }
  return value;
}

std::string string_member(const json& object, const char* key, std::string fallback = {}) {
  // A parent that is not an object also yields the fallback. The order of the tests matters:
  // operator[] on a const json requires that the key exists, so contains has to run before it.
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return fallback;
  if (!object[key].is_string()) throw ConfigError(std::string("\"") + key + "\" must be a string");
  return object[key].get<std::string>();
}

bool bool_member(const json& object, const char* key, bool fallback) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return fallback;
  if (!object[key].is_boolean())
    throw ConfigError(std::string("\"") + key + "\" must be a boolean");
  return object[key].get<bool>();
}

int int_member(const json& object, const char* key, int fallback) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return fallback;
  const json& v = object[key];
  // The type test runs first because get<double> on a string would throw the library's own
  // exception. The upper limit is tested before the cast, so 1e300 cannot overflow int.
  if (!v.is_number() || v.get<double>() <= 0 || v.get<double>() > 100000) {
    throw ConfigError(std::string("\"") + key + "\" must be a positive size");
  }
  return static_cast<int>(v.get<double>());
}

// A development address: scheme "http" or "https", a host, optional port.
void check_url(std::string_view url) {
  auto fail = [&] {
    throw ConfigError("invalid development address \"" + std::string(url) + "\"");
  };
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) fail();
  for (std::size_t i = 0; i < scheme_end; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') fail();
  }
  std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) fail();
  std::string_view host = authority;
  // The last colon splits host from port, as in "localhost:5173". With a closing bracket present
  // the authority stays whole, because the colons inside an IPv6 literal such as "[::1]" belong to
  // the address.
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value > 65535)
      fail();
  }
  if (host.empty()) fail();
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '@') fail();
  }
}

}  // namespace

std::string Version::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;  // release wins
  std::string_view x = a.pre, y = b.pre;
  while (!x.empty() && !y.empty()) {
    const std::string_view px = x.substr(0, x.find('.'));
    const std::string_view py = y.substr(0, y.find('.'));
    const bool nx = is_numeric_identifier(px), ny = is_numeric_identifier(py);
    if (nx && ny) {
      // Without leading zeros the longer digit string is the larger number, so 9 sorts before 10
      // with no conversion and no size limit. parse_version enforces that rule; a Version filled
      // in by hand must keep it too.
      if (px.size() != py.size()) return px.size() < py.size() ? -1 : 1;
      if (px != py) return px < py ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (px != py) {
      return px < py ? -1 : 1;
    }
    // Drops the part and the dot after it. The last part has no dot, so min keeps the count within
    // the view: "rc.1" shrinks to "1", then to nothing.
    x.remove_prefix(std::min(x.size(), px.size() + 1));
    y.remove_prefix(std::min(y.size(), py.size() + 1));
  }
  // The shared parts were equal, so the side with parts left over is higher: "alpha" sorts before
  // "alpha.1".
  if (x.empty() != y.empty()) return x.empty() ? -1 : 1;
  return 0;
}

Version parse_version(std::string_view text) {
  const std::string whole(text);
  Version v;
  std::string_view rest = text;
  // The plus is split off before the dash is searched, because build metadata may itself contain a
  // dash. "1.0.0+a-b" has the build "a-b" and no pre-release; the other order would find "b" as
  // one.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build)) throw ConfigError("invalid version \"" + whole + "\"");
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre)) throw ConfigError("invalid version \"" + whole + "\"");
    std::string_view pre = v.pre;
    while (!pre.empty()) {  // numeric pre-release parts have no leading zero
      const std::string_view part = pre.substr(0, pre.find('.'));
      if (is_numeric_identifier(part) && part.size() > 1 && part[0] == '0') {
        throw ConfigError("invalid version \"" + whole + "\"");
      }
      pre.remove_prefix(std::min(pre.size(), part.size() + 1));
    }
    rest = rest.substr(0, dash);
  }
  const std::size_t d1 = rest.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos ||
      rest.find('.', d2 + 1) != std::string_view::npos) {
    throw ConfigError("invalid version \"" + whole + "\"");
  }
  v.major = parse_number(rest.substr(0, d1), whole);
  v.minor = parse_number(rest.substr(d1 + 1, d2 - d1 - 1), whole);
  v.patch = parse_number(rest.substr(d2 + 1), whole);
  return v;
}

const json& AppConfig::plugin_config(std::string_view plugin) const {
  // Gives the miss case something that outlives the call to refer to. On a hit the reference
  // points into plugins, so it holds only while this AppConfig lives and that entry is not
  // removed.
  static const json null_value;
  if (!plugins.is_object()) return null_value;
  auto it = plugins.find(plugin);
  return it == plugins.end() ? null_value : *it;
}

AppConfig parse_app_config(const json& doc) {
  if (!doc.is_object()) throw ConfigError("the configuration must be a JSON object");
  AppConfig c;
  c.product_name = string_member(doc, "productName");
  if (!doc.contains("version") || !doc["version"].is_string()) {
    throw ConfigError("the configuration has no version");
  }
  c.version = parse_version(doc["version"].get<std::string>());
  c.identifier = string_member(doc, "identifier");
  if (c.identifier.empty()) throw ConfigError("the configuration has no identifier");

  const json build = doc.value("build", json::object());
  c.dev_url = string_member(build, "devUrl");
  if (!c.dev_url.empty()) check_url(c.dev_url);
  c.frontend_dist = string_member(build, "frontendDist");

  const json app = doc.value("app", json::object());
  // An absent or empty list leaves windows empty; no default window is added. The product name
  // must be read before this loop because it is the fallback title.
  for (const auto& w : app.value("windows", json::array())) {
    WindowConfig window;
    window.label = string_member(w, "label", "main");
    if (window.label.empty()) throw ConfigError("a window has an empty label");
    window.url = string_member(w, "url", "index.html");
    window.title = string_member(w, "title", c.product_name);
    window.width = int_member(w, "width", 800);
    window.height = int_member(w, "height", 600);
    window.center = bool_member(w, "center", false);
    window.maximized = bool_member(w, "maximized", false);
    window.drag_drop_enabled = bool_member(w, "dragDropEnabled", true);
    window.create = bool_member(w, "create", true);
    c.windows.push_back(std::move(window));
  }
  const json security = app.value("security", json::object());
  // Absent or null leaves the optional unset, which is not the same as an empty string: "csp": ""
  // stores a policy that is set but empty.
  if (security.contains("csp") && !security["csp"].is_null())
    c.security.csp = string_member(security, "csp");
  if (security.contains("devCsp") && !security["devCsp"].is_null()) {
    c.security.dev_csp = string_member(security, "devCsp");
  }
  c.security.freeze_prototype = bool_member(security, "freezePrototype", false);
  const json asset_protocol = security.value("assetProtocol", json::object());
  c.security.asset_protocol_enabled = bool_member(asset_protocol, "enable", false);
  c.security.pattern =
      string_member(security.value("pattern", json::object()), "use", "brownfield");
  c.with_global_api = bool_member(app, "withGlobalApi", false);

  const json bundle = doc.value("bundle", json::object());
  for (const auto& icon : bundle.value("icon", json::array())) {
    if (icon.is_string()) c.bundle_icons.push_back(icon.get<std::string>());
  }
  c.plugins = doc.value("plugins", json::object());
  // An explicit null is refused here too, because value() returns its default for an absent key
  // and not for one that holds null.
  if (!c.plugins.is_object()) throw ConfigError("\"plugins\" must be an object");
  return c;
}

PackageInfo parse_package_info(const json& doc, const Version& fallback) {
  PackageInfo p;
  const json package = doc.value("package", json::object());
  p.name = string_member(package, "name", string_member(doc, "productName"));
  // The fallback covers an absent key only. A version that is present but null reads as an empty
  // string, which parse_version rejects for its missing dots.
  p.version =
      package.contains("version") ? parse_version(string_member(package, "version")) : fallback;
  for (const auto& a : package.value("authors", json::array())) {
    if (a.is_string()) p.authors.push_back(a.get<std::string>());
  }
  p.description = string_member(package, "description");
  p.native_package_name = string_member(package, "nativePackageName");
  return p;
}

AppContext build_app_context() {
  AppContext context;
  json config_doc;
  try {
    config_doc = json::parse(generated::kConfigJson);
  } catch (const json::exception& e) {
    throw ConfigError(std::string("the configuration is not valid JSON: ") + e.what());
  }
  context.config = parse_app_config(config_doc);
  context.package = parse_package_info(config_doc, context.config.version);
  try {
    // The catalogue must exist before the capabilities are resolved against it. The try spans both
    // build steps as well as the parsing, so a json exception raised while they read values also
    // becomes ConfigError.
    context.catalogue = build_permission_catalogue(json::parse(generated::kPermissionsJson));
    context.authority =
        resolve_capabilities(context.catalogue, json::parse(generated::kCapabilitiesJson));
  } catch (const json::exception& e) {
    throw ConfigError(std::string("the capability files are not valid JSON: ") + e.what());
  } catch (const AclError& e) {
    throw ConfigError(e.what());
  }
  context.assets = &embedded_assets();
  context.default_window_icon = Icon{generated::kWindowIcon, 32, 32};
  return context;
}

}  // namespace vantir::shell
