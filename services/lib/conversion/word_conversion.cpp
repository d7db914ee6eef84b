#include "word_conversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "docx_join.h"

namespace vantir::services {
namespace {

namespace fs = std::filesystem;
using Outcome = ChildResult::Outcome;

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_whole(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The page count and each page's shown size (turned pages swapped), from
// pdfinfo's listing of every page.
struct PdfPages {
  int count = 0;
  std::vector<PageLook> looks;
};

std::optional<PdfPages> parse_pdfinfo(const std::string& text) {
  PdfPages pages;
  std::map<int, int> turns;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    int page = 0, turn = 0;
    double w = 0, h = 0;
    if (std::sscanf(line.c_str(), "Pages: %d", &pages.count) == 1) continue;
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3 && page >= 1) {
      if (static_cast<size_t>(page) > pages.looks.size()) pages.looks.resize(page);
      pages.looks[page - 1].width = w;
      pages.looks[page - 1].height = h;
    } else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &turn) == 2) {
      turns[page] = turn;
    }
  }
  if (pages.count < 1) return std::nullopt;
  pages.looks.resize(pages.count);
  for (auto [page, turn] : turns) {
    if (page >= 1 && page <= pages.count && (((turn % 360) + 360) % 360) % 180 == 90) {
      std::swap(pages.looks[page - 1].width, pages.looks[page - 1].height);
    }
  }
  return pages;
}

// "rgb(100%,50%,0%)" (cairo's form) as "ff8000".
std::optional<std::string> svg_colour(std::string_view text) {
  double r = 0, g = 0, b = 0;
  const std::string s(text);
  if (std::sscanf(s.c_str(), " rgb(%lf%%, %lf%%, %lf%%)", &r, &g, &b) != 3) return std::nullopt;
  char hex[8];
  auto byte = [](double percent) {
    return static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0) * 255 / 100));
  };
  std::snprintf(hex, sizeof hex, "%02x%02x%02x", byte(r), byte(g), byte(b));
  return std::string(hex);
}

// A property of an SVG element, as an attribute or in its style.
std::string svg_property(pugi::xml_node node, const std::string& name) {
  if (pugi::xml_attribute a = node.attribute(name.c_str())) return a.value();
  const std::string style = node.attribute("style").value();
  for (size_t at = 0; at < style.size();) {
    const size_t end = std::min(style.find(';', at), style.size());
    const std::string item = style.substr(at, end - at);
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      std::string key = item.substr(0, colon);
      key.erase(0, key.find_first_not_of(' '));
      if (key == name) return item.substr(colon + 1);
    }
    at = end + 1;
  }
  return "";
}

// The stroke colours a page draws see-through, read from poppler's SVG of
// it (LibreOffice's import drops the opacity).
void see_through_strokes(const fs::path& svg, PageLook& look) {
  pugi::xml_document doc;
  if (!doc.load_file(svg.c_str())) return;
  struct Walker : pugi::xml_tree_walker {
    PageLook* look;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      const std::string opacity = svg_property(node, "stroke-opacity");
      if (opacity.empty()) return true;
      const double value = std::atof(opacity.c_str());
      if (value >= 1) return true;
      if (auto colour = svg_colour(svg_property(node, "stroke"))) {
        auto [it, added] = look->see_through_strokes.emplace(*colour, value);
        if (!added) it->second = std::max(it->second, value);
      }
      return true;
    }
  } walker;
  walker.look = &look;
  doc.traverse(walker);
}

// Whether a piece may draw anything see-through: its page objects are
// written plainly by the split, so an opacity shows as "/CA" or "/ca".
bool may_be_see_through(const fs::path& piece) {
  const auto bytes = read_whole(piece);
  return bytes && (bytes->find("/CA") != std::string::npos);
}

ConversionResult from_child(const ChildResult& r, const std::string& what) {
  switch (r.outcome) {
    case Outcome::kCancelled:
      return {503, "", "conversion stopped"};
    case Outcome::kTimedOut:
      return {504, "", "conversion timed out"};
    case Outcome::kNotStarted:
      return {500, "", what + " could not be started"};
    case Outcome::kExited:
      break;
  }
  return {500, "", what + " failed"};
}

}  // namespace

ConversionResult convert_pdf_to_docx(const std::string& pdf, const WordConversionConfig& config,
                                     ConversionSlots& slots, const ConversionWatch& watch) {
  const ConversionResult stopped{503, "", "conversion stopped"};
  ScratchDir scratch(watch.control);
  if (scratch.path().empty()) {
    return watch.cancelled() ? stopped : ConversionResult{500, "", "no scratch folder"};
  }
  const fs::path input = scratch.path() / "input.pdf";
  if (!write_whole(input, pdf)) return {500, "", "cannot write the PDF"};
  const auto started = std::chrono::steady_clock::now();

  // The page count sets the limit and the pieces; the sizes the Word pages.
  const fs::path info = scratch.path() / "pages.txt";
  const ChildResult listed =
      run_child(watch, {"pdfinfo", "-f", "1", "-l", "1000000000", input.string()},
                started + std::chrono::seconds(60), {info, {}, {}});
  if (listed.outcome != Outcome::kExited) return from_child(listed, "the page count");
  const auto pages = parse_pdfinfo(read_whole(info).value_or(""));
  if (listed.exit_code != 0 || !pages) return {422, "", "the PDF's pages could not be read"};
  const auto deadline = started + config.timeout + config.per_page * pages->count;

  const int per_piece = std::max(config.pages_per_piece, 1);
  std::vector<fs::path> pieces;
  if (pages->count > per_piece) {
    const fs::path dir = scratch.path() / "pieces";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Page objects written plainly (no object streams): see may_be_see_through.
    const ChildResult split =
        run_child(watch,
                  {config.qpdf, input.string(), "--object-streams=disable",
                   "--split-pages=" + std::to_string(per_piece), (dir / "part.pdf").string()},
                  deadline);
    if (split.outcome != Outcome::kExited) return from_child(split, "the page split");
    // Named part-0001.pdf (or part-0001-0024.pdf): zero-padded, so their
    // names sort in page order. qpdf's 3: written with warnings.
    for (const auto& entry : fs::directory_iterator(dir, ec)) pieces.push_back(entry.path());
    std::sort(pieces.begin(), pieces.end());
    if ((split.exit_code != 0 && split.exit_code != 3) ||
        static_cast<int>(pieces.size()) != (pages->count + per_piece - 1) / per_piece) {
      return {500, "", "the PDF could not be cut into its pages"};
    }
  } else {
    pieces.push_back(input);
  }
  std::vector<DocxPiece> docs(pieces.size());

  // Up to `parallel` LibreOffice processes at once, each with a profile of
  // its own (a profile is never shared by two processes), each run holding
  // one of the slots all conversions share. Starting one costs about as
  // much as importing ten pages, so each start converts a run of `batch`
  // pieces, and a process is only started for at least kPiecesPerProcess
  // pieces. A start stops converting after some 240 documents, so a run
  // takes at most kPiecesPerStart (the queue of runs also keeps the
  // processes evenly busy).
  constexpr size_t kPiecesPerProcess = 24;
  constexpr size_t kPiecesPerStart = 96;
  // (A number of processes or a run length set in the options is taken as
  // it stands, within the shared slots.)
  const size_t parallel = std::min(
      slots.processes(),
      config.parallel > 0
          ? std::min<size_t>(static_cast<size_t>(config.parallel), pieces.size())
          : std::clamp<size_t>((pieces.size() + kPiecesPerProcess - 1) / kPiecesPerProcess, 1,
                               std::max<size_t>(2, std::thread::hardware_concurrency())));
  const size_t batch = config.batch > 0
                           ? static_cast<size_t>(config.batch)
                           : std::min((pieces.size() + parallel - 1) / parallel, kPiecesPerStart);
  const fs::path out_dir = scratch.path() / "out";
  std::vector<std::optional<ConversionResult>> failures(parallel);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto docx_of = [&](size_t i) { return out_dir / (pieces[i].stem().string() + ".docx"); };
  auto work = [&](size_t worker) {
    const fs::path dir = scratch.path() / ("work" + std::to_string(worker));
    std::error_code ec;
    fs::create_directories(dir / "tmp", ec);
    const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
    std::optional<ConversionResult>& failure = failures[worker];
    std::chrono::steady_clock::duration waited{};
    while (!failed && !failure) {
      const size_t first = next.fetch_add(batch);
      if (first >= pieces.size()) break;
      const size_t last = std::min(pieces.size(), first + batch);
      std::vector<size_t> todo;
      for (size_t i = first; i < last; ++i) todo.push_back(i);
      // LibreOffice may end a run early, or go on past a piece it cannot
      // read: the pieces left without a document get a new start, for as
      // long as each start brings some documents.
      while (!todo.empty() && !failure) {
        std::vector<std::string> args = {config.office,  profile,
                                         "--headless",   "--norestore",
                                         "--nologo",     "--infilter=writer_pdf_import",
                                         "--convert-to", "docx:MS Word 2007 XML",
                                         "--outdir",     out_dir.string()};
        for (size_t i : todo) args.push_back(pieces[i].string());
        if (!slots.acquire([&] { return watch.cancelled(); }, waited)) {
          failure = stopped;
          break;
        }
        const ChildResult run = run_child(watch, args, deadline + waited, {{}, {}, dir / "tmp"});
        slots.release();
        if (run.outcome != Outcome::kExited) {
          failure = from_child(run, "the converter");
          break;
        }
        std::vector<size_t> missing;
        for (size_t i : todo) {
          if (!fs::exists(docx_of(i))) missing.push_back(i);
        }
        if (missing.size() == todo.size()) failure = ConversionResult{500, "", "conversion failed"};
        todo = std::move(missing);
      }
      // What LibreOffice's import loses of each page, found side by side
      // with the other processes.
      for (size_t i = first; !failure && i < last; ++i) {
        docs[i].docx = docx_of(i);
        docs[i].look = pages->looks[i * per_piece];
        if (pieces.size() > 1 && !may_be_see_through(pieces[i])) continue;
        const fs::path svg = dir / "page.svg";
        const ChildResult drawn = run_child(
            watch, {"pdftocairo", "-svg", "-f", "1", "-l", "1", pieces[i].string(), svg.string()},
            deadline + waited);
        if (drawn.outcome == Outcome::kCancelled) failure = stopped;
        if (drawn.succeeded()) see_through_strokes(svg, docs[i].look);
      }
      if (failure) failed = true;  // the others need not go on
    }
  };
  std::vector<std::thread> workers;
  for (size_t t = 0; t < parallel; ++t) workers.emplace_back(work, t);
  for (auto& w : workers) w.join();
  if (watch.cancelled()) return stopped;
  for (const auto& f : failures) {
    if (f && f->status == 503) return *f;
  }
  for (const auto& f : failures) {
    if (f) return *f;
  }
  const fs::path joined = scratch.path() / "joined.docx";
  if (!join_docx(docs, joined, scratch.path(), [&] { return watch.cancelled(); })) {
    return watch.cancelled() ? stopped : ConversionResult{500, "", "the pages could not be joined"};
  }
  auto docx = read_whole(joined);
  if (!docx || docx->empty()) return {500, "", "the pages could not be joined"};
  return {200, std::move(*docx), ""};
}

}  // namespace vantir::services
