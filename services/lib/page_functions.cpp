#include "page_functions.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "cors.h"
#include "guarded_server.h"
#include "json_text.h"
#include "media_types.h"

extern char** environ;

namespace vantir::services {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDocxType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// What run_until() answers for a child stopped because the services stop or
// the client went away.
constexpr int kCancelled = -3;

// A scratch folder removed with everything in it when the request ends;
// known to the control meanwhile, which removes it if the services stop
// first. Empty path: none could be made (or the services are stopping).
class ScratchDir {
 public:
  explicit ScratchDir(ConversionControl* control) : control_(control) {
    std::string pattern = (fs::temp_directory_path() / "vantir-docx-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    if (control_ && !control_->add_folder(pattern)) {
      std::error_code ec;
      fs::remove_all(pattern, ec);
      return;
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (control_) control_->forget_folder(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  ConversionControl* control_;
  fs::path path_;
};

bool cancelled(const ConversionWatch& watch) {
  return (watch.control && watch.control->stopping()) || (watch.abandoned && watch.abandoned());
}

// Runs argv in a process group of its own (LibreOffice starts helpers),
// output discarded; -1 when it could not start, -2 when it overran,
// kCancelled when the watch called it off. Standard output goes to `output`
// when given; `cwd` is the working folder; `temp` its TMPDIR.
int run_until(const ConversionWatch& watch, const std::vector<std::string>& args,
              std::chrono::steady_clock::time_point deadline, const fs::path& output = {},
              const fs::path& cwd = {}, const fs::path& temp = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The child's own temporary files (LibreOffice leaves some when killed)
  // go below `temp`, removed with the conversion's scratch folder.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_text.emplace_back(*e);
  }
  if (!temp.empty()) env_text.push_back("TMPDIR=" + temp.string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  auto spawn = [&]() -> pid_t {
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env.data()) == 0 ? pid : -1;
  };
  const pid_t pid = watch.control ? watch.control->start_group(spawn) : spawn();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pid == kCancelled) return kCancelled;
  if (pid < 0) return -1;
  auto end = [&](int code) {
    kill(-pid, SIGKILL);  // the group: helpers left behind included
    if (watch.control) watch.control->forget_group(pid);
    return code;
  };
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return end(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    if (done < 0) return end(-1);
    const bool called_off = cancelled(watch);
    if (called_off || std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return end(called_off ? kCancelled : -2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t chunk = 0;
    const bool last = i + 4 == text.size();
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int value;
      if (c == '=' && last && j >= 4 - padding) {
        value = 0;
      } else {
        value = table[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
      }
      chunk = (chunk << 6) | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<char>(chunk >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<char>((chunk >> 8) & 0xff));
    if (!(last && padding >= 1)) out.push_back(static_cast<char>(chunk & 0xff));
  }
  return out;
}

namespace {

std::string read_text(const fs::path& file) { return read_whole(file).value_or(""); }

bool write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The value of attribute `name` in the element text `element`.
std::string attribute(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  auto at = element.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return element.substr(at, element.find('"', at) - at);
}

// Every element `<tag ...>...</tag>` (or `<tag .../>`) of `xml`, whole.
std::vector<std::string> elements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> out;
  const std::string open = "<" + tag + " ", close = "</" + tag + ">";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const size_t head_end = xml.find('>', at);
    if (head_end == std::string::npos) break;
    size_t end = xml[head_end - 1] == '/' ? head_end + 1 : xml.find(close, head_end);
    if (end == std::string::npos) break;
    if (xml[head_end - 1] != '/') end += close.size();
    out.push_back(xml.substr(at, end - at));
  }
  return out;
}

// Gives every wp:docPr id of a piece's body an offset, and its VML shape ids
// a prefix, so that no two drawings of the joined document share an id.
// `highest` becomes the highest id written (ids stay small: Word reads
// them as 32-bit numbers).
std::string renumber_drawings(const std::string& body, unsigned long offset,
                              const std::string& prefix, unsigned long& highest) {
  std::string out;
  out.reserve(body.size() + body.size() / 50);
  const std::string key = "<wp:docPr id=\"";
  size_t from = 0;
  for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, from)) {
    at += key.size();
    const size_t end = body.find('"', at);
    if (end == std::string::npos) break;
    out.append(body, from, at - from);
    const unsigned long id = std::strtoul(body.c_str() + at, nullptr, 10) + offset;
    highest = std::max(highest, id);
    out += std::to_string(id);
    from = end;
  }
  out.append(body, from, std::string::npos);
  replace_all(out, "id=\"shape_", "id=\"shape_" + prefix);
  return out;
}

unsigned long highest_drawing_id(const std::string& xml) {
  unsigned long highest = 0;
  renumber_drawings(xml, 0, "", highest);
  return highest;
}

}  // namespace

bool join_unpacked_docx(const std::vector<fs::path>& folders, const std::function<bool()>& stop) {
  if (folders.empty()) return false;
  const fs::path& base = folders.front();
  const std::string document = read_text(base / "word/document.xml");
  std::string rels = read_text(base / "word/_rels/document.xml.rels");
  std::string fonts = read_text(base / "word/fontTable.xml");
  std::string types = read_text(base / "[Content_Types].xml");
  const size_t base_section = document.rfind("<w:sectPr");
  if (document.find("<w:body>") == std::string::npos || base_section == std::string::npos ||
      rels.find("</Relationships>") == std::string::npos ||
      types.find("</Types>") == std::string::npos) {
    return false;
  }
  // The joined body is written as it is made: a long document's pieces
  // together are several hundred megabytes of XML.
  const fs::path joined = base / "word/document.joined.xml";
  std::ofstream out(joined, std::ios::binary | std::ios::trunc);
  out.write(document.data(), static_cast<std::streamsize>(base_section));
  std::string new_rels;
  std::string new_fonts;
  std::set<std::string> font_names;
  for (const auto& f : elements(fonts, "w:font")) font_names.insert(attribute(f, "w:name"));
  unsigned long highest = highest_drawing_id(document);
  for (size_t k = 1; k < folders.size(); ++k) {
    if (stop && stop()) return false;
    const fs::path& piece = folders[k];
    const std::string xml = read_text(piece / "word/document.xml");
    const size_t body = xml.find("<w:body>");
    const size_t section = xml.rfind("<w:sectPr");
    if (body == std::string::npos || section == std::string::npos || section < body) return false;
    const std::string prefix = "p" + std::to_string(k) + "_";
    std::string content =
        renumber_drawings(xml.substr(body + 8, section - body - 8), highest, prefix, highest);
    // Pictures and other parts the piece refers to: renamed into the base.
    for (const auto& rel :
         elements(read_text(piece / "word/_rels/document.xml.rels"), "Relationship")) {
      const std::string id = attribute(rel, "Id"), target = attribute(rel, "Target"),
                        type = attribute(rel, "Type");
      if (type.ends_with("/styles") || type.ends_with("/fontTable") ||
          type.ends_with("/settings") || id.empty()) {
        continue;
      }
      const std::string new_id = "rId" + prefix + id;
      std::string new_target = target;
      if (attribute(rel, "TargetMode") != "External" && !target.empty()) {
        if (target.find("..") != std::string::npos || target.front() == '/') return false;
        const fs::path from = piece / "word" / target;
        new_target =
            (fs::path(target).parent_path() / (prefix + fs::path(target).filename().string()))
                .generic_string();
        std::error_code ec;
        fs::create_directories((base / "word" / new_target).parent_path(), ec);
        fs::copy_file(from, base / "word" / new_target, fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
        const std::string ext = fs::path(target).extension().string();
        if (ext.size() > 1 &&
            types.find("Extension=\"" + ext.substr(1) + "\"") == std::string::npos) {
          const std::string mime = media_type_for(target);
          types.insert(types.find("</Types>"), "<Default Extension=\"" + ext.substr(1) +
                                                   "\" ContentType=\"" + mime + "\"/>");
        }
      }
      std::string copy = rel;
      replace_all(copy, "Id=\"" + id + "\"", "Id=\"" + new_id + "\"");
      replace_all(copy, "Target=\"" + target + "\"", "Target=\"" + new_target + "\"");
      new_rels += copy;
      for (const char* use : {"r:embed=\"", "r:id=\"", "r:link=\"", "r:pict=\""}) {
        replace_all(content, use + id + "\"", use + new_id + "\"");
      }
    }
    for (const auto& f : elements(read_text(piece / "word/fontTable.xml"), "w:font")) {
      if (font_names.insert(attribute(f, "w:name")).second) new_fonts += f;
    }
    // Each piece begins on a page of its own, as in the PDF.
    out << "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  out.write(document.data() + base_section,
            static_cast<std::streamsize>(document.size() - base_section));
  out.close();
  std::error_code ec;
  fs::rename(joined, base / "word/document.xml", ec);
  if (!out || ec) return false;
  rels.insert(rels.find("</Relationships>"), new_rels);
  if (!new_fonts.empty() && fonts.find("</w:fonts>") != std::string::npos) {
    fonts.insert(fonts.find("</w:fonts>"), new_fonts);
  }
  return write_text(base / "word/_rels/document.xml.rels", rels) &&
         (fonts.empty() || write_text(base / "word/fontTable.xml", fonts)) &&
         write_text(base / "[Content_Types].xml", types);
}

namespace {

// The pieces qpdf split `input` into (`per_piece` pages each, in page
// order), or none when it could not.
std::vector<fs::path> split_pdf(const ConversionWatch& watch, const fs::path& input, int pages,
                                int per_piece, const fs::path& dir,
                                std::chrono::steady_clock::time_point deadline, bool& stopped) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const int rc = run_until(watch,
                           {"qpdf", input.string(), "--split-pages=" + std::to_string(per_piece),
                            (dir / "part.pdf").string()},
                           deadline);
  stopped = rc == kCancelled;
  if (rc != 0 && rc != 3) return {};  // 3: written with warnings
  // Named part-0001.pdf (or part-0001-0024.pdf): zero-padded, so their
  // names sort in page order.
  std::vector<fs::path> pieces;
  for (const auto& entry : fs::directory_iterator(dir, ec)) pieces.push_back(entry.path());
  std::sort(pieces.begin(), pieces.end());
  if (static_cast<int>(pieces.size()) != (pages + per_piece - 1) / per_piece) return {};
  return pieces;
}

}  // namespace

ConversionResult convert_pdf_to_docx(const std::string& pdf, const WordConversionConfig& config,
                                     const ConversionWatch& watch) {
  const ConversionResult stopped{503, "", "conversion stopped"};
  ScratchDir scratch(watch.control);
  if (scratch.path().empty()) {
    return cancelled(watch) ? stopped : ConversionResult{500, "", "no scratch folder"};
  }
  const fs::path input = scratch.path() / "input.pdf";
  if (!write_text(input, pdf)) return {500, "", "cannot write the PDF"};
  const auto started = std::chrono::steady_clock::now();

  // The page count sets the limit and the pieces; without qpdf, or for a
  // PDF it cannot read, the document goes to LibreOffice whole.
  int pages = 0;
  const int counted = run_until(watch, {"qpdf", "--show-npages", input.string()},
                                started + std::chrono::seconds(60), scratch.path() / "pages.txt");
  if (counted == kCancelled) return stopped;
  if (counted == 0) pages = std::atoi(read_text(scratch.path() / "pages.txt").c_str());
  const auto deadline = started + config.timeout + config.per_page * std::max(pages, 1);
  const int per_piece = std::max(config.pages_per_piece, 1);
  std::vector<fs::path> pieces;
  if (pages > per_piece) {
    bool was_stopped = false;
    pieces =
        split_pdf(watch, input, pages, per_piece, scratch.path() / "pieces", deadline, was_stopped);
    if (was_stopped) return stopped;
  }
  if (pieces.empty()) pieces.push_back(input);

  // Up to `parallel` LibreOffice processes at once, each with a profile of
  // its own (a profile is never shared by two processes). Starting one
  // costs about as much as importing ten pages, so each start converts a run
  // of `batch` pieces, and a process is only started for at least
  // kPiecesPerProcess pieces. A start stops converting after some 240
  // documents, so a run takes at most kPiecesPerStart (the queue of runs
  // also keeps the processes evenly busy).
  constexpr size_t kPiecesPerProcess = 24;
  constexpr size_t kPiecesPerStart = 96;
  // (A number of processes or a run length set in the options is taken as
  // it stands.)
  const size_t parallel =
      config.parallel > 0
          ? std::min<size_t>(static_cast<size_t>(config.parallel), pieces.size())
          : std::clamp<size_t>((pieces.size() + kPiecesPerProcess - 1) / kPiecesPerProcess, 1,
                               std::max<size_t>(2, std::thread::hardware_concurrency()));
  const size_t batch = config.batch > 0
                           ? static_cast<size_t>(config.batch)
                           : std::min((pieces.size() + parallel - 1) / parallel, kPiecesPerStart);
  const fs::path out_dir = scratch.path() / "out";
  {
    std::error_code ec;
    fs::create_directories(scratch.path() / "docx", ec);
  }
  std::vector<int> codes(parallel, 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto docx_of = [&](size_t i) { return out_dir / (pieces[i].stem().string() + ".docx"); };
  auto unpacked_of = [&](size_t i) { return scratch.path() / "docx" / std::to_string(i); };
  auto work = [&](size_t worker) {
    const fs::path dir = scratch.path() / ("work" + std::to_string(worker));
    std::error_code ec;
    fs::create_directories(dir / "tmp", ec);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    int& code = codes[worker];
    while (!failed) {
      const size_t first = next.fetch_add(batch);
      if (first >= pieces.size()) break;
      const size_t last = std::min(pieces.size(), first + batch);
      std::vector<size_t> todo;
      for (size_t i = first; i < last; ++i) todo.push_back(i);
      // LibreOffice may end a run early, or go on past a piece it cannot
      // read: the pieces left without a document get a new start, for as
      // long as each start brings some documents.
      while (!todo.empty()) {
        std::vector<std::string> args = {config.office,  profile,
                                         "--headless",   "--norestore",
                                         "--nologo",     "--infilter=writer_pdf_import",
                                         "--convert-to", "docx:MS Word 2007 XML",
                                         "--outdir",     out_dir.string()};
        for (size_t i : todo) args.push_back(pieces[i].string());
        code = run_until(watch, args, deadline, {}, {}, dir / "tmp");
        if (code == kCancelled || code == -1 || code == -2) break;
        std::vector<size_t> missing;
        for (size_t i : todo) {
          if (!fs::exists(docx_of(i))) missing.push_back(i);
        }
        if (missing.size() == todo.size()) {
          if (code == 0) code = 1;
          break;
        }
        code = 0;
        todo = std::move(missing);
      }
      // Unpacked for the join here, side by side with the other processes.
      for (size_t i = first; code == 0 && pieces.size() > 1 && i < last; ++i) {
        code = run_until(watch,
                         {"unzip", "-q", "-o", docx_of(i).string(), "-d", unpacked_of(i).string()},
                         deadline);
      }
      if (code != 0) failed = true;  // the others need not go on
    }
  };
  std::vector<std::thread> workers;
  for (size_t t = 0; t < parallel; ++t) workers.emplace_back(work, t);
  for (auto& w : workers) w.join();
  for (int rc : codes) {
    if (rc == kCancelled) return stopped;
  }
  for (int rc : codes) {
    if (rc == -2) return {504, "", "conversion timed out"};
    if (rc == -1) return {500, "", "converter could not be started"};
    if (rc != 0) return {500, "", "conversion failed"};
  }
  if (pieces.size() == 1) {
    auto docx = read_whole(docx_of(0));
    if (!docx || docx->empty()) return {500, "", "conversion failed"};
    return {200, std::move(*docx), ""};
  }
  std::vector<fs::path> unpacked;
  for (size_t i = 0; i < pieces.size(); ++i) unpacked.push_back(unpacked_of(i));
  if (!join_unpacked_docx(unpacked, [&] { return cancelled(watch); })) {
    return cancelled(watch) ? stopped : ConversionResult{500, "", "the pieces could not be joined"};
  }
  const fs::path joined = scratch.path() / "joined.docx";
  const int rc = run_until(watch, {"zip", "-q", "-X", "-r", joined.string(), "."}, deadline, {},
                           unpacked.front());
  if (rc == kCancelled) return stopped;
  if (rc == -2) return {504, "", "conversion timed out"};
  auto docx = read_whole(joined);
  if (rc != 0 || !docx || docx->empty()) return {500, "", "the pieces could not be joined"};
  return {200, std::move(*docx), ""};
}

bool ConversionControl::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

pid_t ConversionControl::start_group(const std::function<pid_t()>& spawn) {
  // Started and recorded under the lock: stop() either sees the group or
  // keeps it from starting.
  std::lock_guard lock(mutex_);
  if (stopping_) return kCancelled;
  const pid_t pid = spawn();
  if (pid > 0) groups_.insert(pid);
  return pid;
}

void ConversionControl::forget_group(pid_t group) {
  {
    std::lock_guard lock(mutex_);
    groups_.erase(group);
  }
  idle_.notify_all();
}

bool ConversionControl::add_folder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  folders_.insert(folder);
  return true;
}

void ConversionControl::forget_folder(const fs::path& folder) {
  {
    std::lock_guard lock(mutex_);
    folders_.erase(folder);
  }
  idle_.notify_all();
}

void ConversionControl::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (pid_t group : groups_) kill(-group, SIGKILL);
  // The conversions see the flag within a moment, reap their children and
  // remove their folders themselves; what a stuck one leaves is removed here.
  idle_.wait_for(lock, grace, [&] { return groups_.empty() && folders_.empty(); });
  for (pid_t group : groups_) kill(-group, SIGKILL);
  for (const auto& folder : folders_) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

std::string page_function_usage() {
  return "                      [--office PATH] [--docx-timeout SECONDS] [--docx-reply TEXT]\n"
         "                      [--docx-pages-per-piece N] [--docx-parallel N] [--docx-batch N]\n"
         "                      [--consent-region eu|outside|fail]\n";
}

int parse_page_function_option(const std::vector<std::string>& args, size_t i,
                               WordConversionConfig& word, ConsentRegionConfig& consent,
                               std::string& error) {
  const std::string& arg = args[i];
  int* count = arg == "--docx-pages-per-piece" ? &word.pages_per_piece
               : arg == "--docx-parallel"      ? &word.parallel
               : arg == "--docx-batch"         ? &word.batch
                                               : nullptr;
  if (arg != "--office" && arg != "--docx-timeout" && arg != "--docx-reply" &&
      arg != "--consent-region" && !count) {
    return 0;
  }
  if (i + 1 >= args.size()) {
    error = arg + " needs a value";
    return -1;
  }
  const std::string& value = args[i + 1];
  if (arg == "--office") {
    word.office = value;
  } else if (arg == "--docx-reply") {
    word.forced_reply = value;
  } else if (count) {
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 100000) {
      error = arg + ": not a positive number: " + value;
      return -1;
    }
    *count = n;
  } else if (arg == "--docx-timeout") {
    int seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds < 1) {
      error = "--docx-timeout: not a number of seconds: " + value;
      return -1;
    }
    word.timeout = std::chrono::seconds(seconds);
  } else {
    if (value != "eu" && value != "outside" && value != "fail") {
      error = "--consent-region: expected eu, outside or fail: " + value;
      return -1;
    }
    consent.answer = value;
  }
  return 2;
}

std::shared_ptr<ConversionControl> add_page_functions(Router& router, WordConversionConfig word,
                                                      ConsentRegionConfig consent) {
  auto control = std::make_shared<ConversionControl>();
  router.add(
      {"functions", "pdf-to-docx"}, {"POST", "OPTIONS"},
      with_preflight(
          "POST, OPTIONS", [word, control](const RouteRequest& rr, httplib::Response& res) {
            allow_any_origin(res);
            nlohmann::json body = read_json(rr.req.body);
            if (!body.is_object() || !body.contains("pdf_data") || !body["pdf_data"].is_string()) {
              return send_text(res, 400, "expected a JSON object with pdf_data");
            }
            auto pdf = decode_base64(body["pdf_data"].get_ref<const std::string&>());
            if (!pdf || pdf->rfind("%PDF-", 0) != 0) {
              return send_text(res, 400, "pdf_data is not a base64 PDF");
            }
            if (word.forced_reply) {
              res.status = 200;
              res.set_content(*word.forced_reply, "text/plain; charset=utf-8");
              return;
            }
            // A client that closes its connection no longer waits for the
            // document: the conversion stops with it.
            ConversionWatch watch{control.get(), nullptr};
            if (const ConnectionStream* connection = current_connection()) {
              watch.abandoned = [connection] { return connection->client_gone(); };
            }
            ConversionResult result = convert_pdf_to_docx(*pdf, word, watch);
            if (result.status != 200) return send_text(res, result.status, result.message);
            res.status = 200;
            res.set_content(std::move(result.docx), kDocxType);
          }));
  router.add(
      {"api", "check-eu"}, {"POST", "OPTIONS"},
      with_preflight("POST, OPTIONS", [consent](const RouteRequest&, httplib::Response& res) {
        allow_any_origin(res);
        res.set_header("Cache-Control", "no-store");
        if (consent.answer == "fail") return send_text(res, 503, "region unknown");
        answer_json(res, 200, {{"showCookieBanner", consent.answer == "eu"}});
      }));
  return control;
}

}  // namespace vantir::services
