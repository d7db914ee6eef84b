// The request and answer every route works on, whatever server carries them:
// the routes never see the server library's own types.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantir::services {

// Header names compare without regard to case.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;
using Params = std::multimap<std::string, std::string>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};
using FormParts = std::multimap<std::string, FormPart>;

// A byte range as the Range header names it: first..last inclusive; -1 for
// a side left open ("-500" is the last 500 bytes: {-1, 500}).
using ByteRange = std::pair<ssize_t, ssize_t>;

struct Request {
  std::string method;
  std::string target;   // as the request line names it
  std::string path;     // the target's path, percent-decoded
  std::string version;  // "HTTP/1.1"
  Headers headers;
  Params params;  // of the query
  std::string body;
  FormParts files;  // of a multipart/form-data body
  // The ranges the Range header asks for; a route that answers whole clears
  // them (the server cuts every answer with ranges left to them).
  std::vector<ByteRange> ranges;
  int local_port = 0;

  bool has_header(const std::string& name) const;
  std::string get_header_value(const std::string& name, const char* fallback = "") const;
  bool has_param(const std::string& name) const;
  std::string get_param_value(const std::string& name) const;
  bool is_multipart_form_data() const;
  bool has_file(const std::string& name) const;
  FormPart get_file_value(const std::string& name) const;
};

// Where a streamed answer's bytes go; false once the client is gone.
class DataSink {
 public:
  virtual ~DataSink() = default;
  virtual bool write(const char* data, size_t size) = 0;
};

// Hands out `length` bytes from `offset` of an answer of known length (some
// or all of them); false when they cannot be had.
using ContentProvider = std::function<bool(size_t offset, size_t length, DataSink& sink)>;

struct Response {
  int status = -1;
  Headers headers;
  std::string body;
  // A streamed answer of `content_length` bytes, read while it is sent.
  ContentProvider content_provider;
  size_t content_length = 0;

  bool has_header(const std::string& name) const;
  std::string get_header_value(const std::string& name) const;
  // Adds a header (a value holding CR or LF is dropped).
  void set_header(const std::string& name, const std::string& value);
  // The body and its type (replacing any type set before).
  void set_content(std::string content, const std::string& type);
  void set_content_provider(size_t length, const std::string& type, ContentProvider provider);
  void set_redirect(const std::string& location, int status = 302);
};

}  // namespace vantir::services
