/*
 * Answers the GTK backend's questions about addresses, JSON text and download names by working on
 * strings; create_free_file alone touches the disk. classify_navigation tries the origin check
 * first, then the inherited documents, and asks is_external_link last. The address functions share
 * scheme_of, whose result is as long as the scheme in the address, so callers use its size as the
 * colon's offset. json_quote feeds ipc_envelope, and create_free_file walks through the names of
 * numbered_file_name until one can be created.
 */
#include "shell/gtk/policy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace vantir::shell::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes from 0x80 up would give where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of an address, lower-cased, or "" when it has none.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return {};
  // A character outside the scheme alphabet before the colon means the colon belongs to something
  // else: "a/b:c" has no scheme.
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(uri[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(uri.substr(0, colon));
}

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  std::size_t length;
  unsigned int min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to length - 1 bytes past `i`.
  if (i + length > text.size()) return 0;
  // The shift leaves the payload bits of the first byte: mask 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  unsigned int code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // `min` turns down overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and
  // values above U+10FFFF are not characters either.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool is_inside_origin(std::string_view uri, std::string_view origin) {
  if (uri.size() < origin.size()) return false;
  if (lower(uri.substr(0, origin.size())) != lower(origin)) return false;
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool is_external_link(std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme == "http" || scheme == "https") {
    return uri.size() > scheme.size() + 3 && uri.substr(scheme.size(), 3) == "://";
  }
  return (scheme == "mailto" || scheme == "tel") && uri.size() > scheme.size() + 1;
}

NavigationVerdict classify_navigation(std::string_view uri, std::string_view own_origin,
                                      bool user_click) {
  // Tested before the click, so a clicked link to our own pages loads here and is not sent to the
  // system.
  if (is_inside_origin(uri, own_origin)) return NavigationVerdict::kAllow;
  // Documents that inherit the origin of the frame that created them.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::kAllow;
  const std::string scheme = scheme_of(uri);
  if (scheme == "blob" && is_inside_origin(uri.substr(5), own_origin)) {
    return NavigationVerdict::kAllow;
  }
  if (user_click && is_external_link(uri)) return NavigationVerdict::kOpenExternally;
  return NavigationVerdict::kRefuse;
}

std::string origin_of(std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  if (scheme.empty()) return "null";
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return "null";
  rest.remove_prefix(2);
  // Cut the authority out first, so that an "@" in the path or query is not taken for the end of
  // user information.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) return "null";
  return scheme + "://" + lower(authority);
}

// The three results must be valid pointers; they are written only once the scheme and "//" have
// matched, so a false return leaves them untouched.
bool split_scheme_uri(std::string_view uri, std::string_view scheme, std::string* host,
                      std::string* path, std::string* query) {
  if (scheme_of(uri) != lower(scheme)) return false;
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  // The fragment goes first, since a "?" inside it does not start a query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto path_start = rest.find_first_of("/?");
  *host = lower(rest.substr(0, path_start));
  // substr throws for a start of npos, so an address with a host alone needs its own empty rest;
  // its path becomes "/" below.
  rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  const auto question = rest.find('?');
  // Path and query are separated before decoding, so an escaped "%3F" in the path cannot pass for
  // the separator.
  const std::string_view raw_path = rest.substr(0, question);
  *query =
      question == std::string_view::npos ? std::string{} : std::string(rest.substr(question + 1));
  *path = percent_decode(raw_path);
  if (path->empty() || (*path)[0] != '/') path->insert(path->begin(), '/');
  return true;
}

std::string json_quote(std::string_view text) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_length(text, i);
    // Skip a single byte and try again at the next, so valid text after a bad byte survives. A
    // truncated E2 82 gives two replacement characters.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string download_file_name(std::string_view suggested_filename, std::string_view mime_type) {
  // Well below the 255 bytes of a file name, leaving room for " (n)".
  constexpr std::size_t kMaxBytes = 200;
  std::string name;
  for (const char c : suggested_filename) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unsafe = c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    // `name` stays empty while leading dots and spaces are dropped; later ones are kept.
    // "../a.pdf" loses both dots, its slash becomes "_", and "_a.pdf" remains.
    if (name.empty() && (c == '.' || c == ' ')) continue;
    name.push_back(unsafe ? '_' : c);
  }
  if (name.size() > kMaxBytes) {
    // Cut at a character's start, keeping the extension.
    const std::size_t dot = name.rfind('.');
    // A tail of more than 16 bytes, dot included, is not treated as an extension and may be cut.
    const std::string extension =
        dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : std::string();
    // `name[keep]` is the first byte to go; while it is a continuation byte the cut would split a
    // character, so it moves back. With ".pdf" the stem keeps at most 196 bytes.
    std::size_t keep = kMaxBytes - extension.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep) + extension;
  }
  if (name.empty()) name = "download";
  const std::size_t dot = name.rfind('.');
  // A trailing dot counts as no extension: "report." with application/pdf becomes "report.pdf".
  // This runs after the cut, so ".docx" can bring the name to 205 bytes.
  if (dot == std::string::npos || dot + 1 == name.size()) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"application/pdf", "pdf"},
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/webp", "webp"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    };
    // Parameters are dropped before the comparison: "application/pdf; x=1" matches as
    // "application/pdf". An unlisted type leaves the name as it is.
    const std::string type = lower(mime_type.substr(0, mime_type.find(';')));
    for (const auto& [media, extension] : kTypes) {
      if (type == media) {
        if (name.back() != '.') name.push_back('.');
        name += extension;
        break;
      }
    }
  }
  return name;
}

std::string numbered_file_name(std::string_view name, int n) {
  if (n <= 0) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // The number goes before the last dot, "a.tar.gz" giving "a.tar (1).gz". A dot in first place
  // starts the name rather than an extension, so ".rc" gives ".rc (1)".
  const std::size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  return std::string(name.substr(0, cut)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(cut));
}

std::optional<std::string> create_free_file(const std::string& folder, std::string_view name,
                                            std::string* error) {
  constexpr int kTries = 10000;
  for (int n = 0; n < kTries; ++n) {
    const std::string path =
        folder + (folder.ends_with('/') ? "" : "/") + numbered_file_name(name, n);
    // O_CREAT with O_EXCL checks and creates in one step, so no other program can take the name in
    // between; a symbolic link there also counts as taken.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      // The empty file stays behind and holds the name for the caller.
      return path;
    }
    // Another number helps only when the name is taken; a missing folder or a refused permission
    // would fail the same way each time.
    if (errno != EEXIST) {
      *error = std::strerror(errno);
      return std::nullopt;
    }
  }
  *error = std::strerror(EEXIST);
  return std::nullopt;
}

std::string ipc_envelope(const IpcReply& reply) {
  if (!reply.ok) return "{\"ok\":false,\"error\":" + json_quote(reply.error) + "}";
  // `value_json` is inserted as it stands and must already be JSON. A blank one would leave
  // "value": with nothing after it, which does not parse, so null takes its place.
  const bool blank = reply.value_json.find_first_not_of(" \t\r\n") == std::string::npos;
  return "{\"ok\":true,\"value\":" + (blank ? std::string("null") : reply.value_json) + "}";
}

}  // namespace vantir::shell::gtk
