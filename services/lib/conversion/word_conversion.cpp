#include "word_conversion.h"

#include <algorithm>
#include <array>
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
#include "zip_archive.h"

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

// The page count, each page's shown size (turned pages swapped), and the
// pages LibreOffice's import would misplace: it lays a turned page's content
// as if it were upright, and places content from the media box's corner
// whatever part of it the crop box shows. From pdfinfo's listing of every
// page with its boxes.
struct PdfPages {
  int count = 0;
  std::vector<PageLook> looks;
  std::vector<int> misplaced;  // page numbers, ascending
  std::vector<int> turned;     // page numbers, ascending
  // The pages' sizes before their turn.
  std::vector<std::pair<double, double>> upright;
};

std::optional<PdfPages> parse_pdfinfo(const std::string& text) {
  PdfPages pages;
  struct Boxes {
    int turn = 0;
    std::array<double, 4> media{}, crop{};
    bool has_media = false, has_crop = false;
  };
  std::map<int, Boxes> boxes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    int page = 0, turn = 0;
    double w = 0, h = 0;
    std::array<double, 4> box{};
    char kind[16] = {};
    if (std::sscanf(line.c_str(), "Pages: %d", &pages.count) == 1) continue;
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3 && page >= 1) {
      if (static_cast<size_t>(page) > pages.looks.size()) pages.looks.resize(page);
      pages.looks[page - 1].width = w;
      pages.looks[page - 1].height = h;
    } else if (std::sscanf(line.c_str(), "Page %d rot: %d", &page, &turn) == 2) {
      boxes[page].turn = ((turn % 360) + 360) % 360;
    } else if (std::sscanf(line.c_str(), "Page %d %15[A-Za-z]: %lf %lf %lf %lf", &page, kind,
                           &box[0], &box[1], &box[2], &box[3]) == 6) {
      if (std::string_view(kind) == "MediaBox") {
        boxes[page].media = box;
        boxes[page].has_media = true;
      } else if (std::string_view(kind) == "CropBox") {
        boxes[page].crop = box;
        boxes[page].has_crop = true;
      }
    }
  }
  if (pages.count < 1) return std::nullopt;
  pages.looks.resize(pages.count);
  for (const auto& look : pages.looks) pages.upright.emplace_back(look.width, look.height);
  for (const auto& [page, b] : boxes) {
    if (page < 1 || page > pages.count) continue;
    if (b.turn % 180 == 90) std::swap(pages.looks[page - 1].width, pages.looks[page - 1].height);
    if (b.turn % 90 == 0 && b.turn != 0) {
      pages.looks[page - 1].turn = b.turn;
      pages.turned.push_back(page);
    }
    bool moved = false;
    for (size_t i = 0; i < 4; ++i) {
      if (b.has_crop && b.has_media && std::abs(b.crop[i] - b.media[i]) > 0.01) moved = true;
    }
    if (b.has_media && (std::abs(b.media[0]) > 0.01 || std::abs(b.media[1]) > 0.01)) moved = true;
    if (moved) pages.misplaced.push_back(page);
  }
  return pages;
}

// "1-3,7,9-12": page numbers (ascending) as qpdf's page ranges.
std::string page_ranges(const std::vector<int>& pages) {
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(pages[i]);
    if (j > i) out += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

// A PDF of blank pages of these sizes (points), for the misplaced pages'
// content to be laid on upright and from their corner.
std::string blank_pages(const std::vector<std::pair<double, double>>& sizes) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (auto [w, h] : sizes) {
    char page[160];
    std::snprintf(page, sizeof page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] >>", w,
                  h);
    objects.push_back(page);
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(sizes.size()) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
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

  // The page count sets the pieces; the sizes the Word pages.
  const fs::path info = scratch.path() / "pages.txt";
  const ChildResult listed =
      run_child(watch, {"pdfinfo", "-box", "-f", "1", "-l", "1000000000", input.string()},
                started + std::chrono::seconds(60), {info, {}, {}});
  if (listed.outcome != Outcome::kExited) return from_child(listed, "the page count");
  const auto pages = parse_pdfinfo(read_whole(info).value_or(""));
  if (listed.exit_code != 0 || !pages) return {422, "", "the PDF's pages could not be read"};
  // The limit of the work before and after the converter runs, which have
  // limits of their own.
  const auto deadline = started + config.timeout + config.per_page * pages->count;

  const int per_piece = std::max(config.pages_per_piece, 1);
  std::vector<fs::path> pieces;
  fs::path source = input;
  if (!pages->turned.empty()) {
    // The import lays a turned page's lines on top of each other: the page
    // is converted upright, and the join turns what it holds.
    source = scratch.path() / "upright.pdf";
    const ChildResult upright = run_child(
        watch,
        {config.qpdf, input.string(), "--rotate=0:" + page_ranges(pages->turned), source.string()},
        deadline);
    if (upright.outcome != Outcome::kExited) return from_child(upright, "the page split");
    if (upright.exit_code != 0 && upright.exit_code != 3) {
      return {500, "", "the PDF could not be cut into its pages"};
    }
  }
  if (pages->count > per_piece || !pages->misplaced.empty() || source != input) {
    const fs::path dir = scratch.path() / "pieces";
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::vector<std::string> args = {config.qpdf};
    const std::string& from = source.string();
    if (!pages->misplaced.empty()) {
      // A cropped page is replaced by a blank page of its crop box's size
      // with the page laid on it (cut as shown), which the import places
      // right.
      std::vector<std::pair<double, double>> sizes;
      for (int page : pages->misplaced) sizes.push_back(pages->upright[page - 1]);
      const fs::path blank = scratch.path() / "blank.pdf";
      if (!write_whole(blank, blank_pages(sizes))) return {500, "", "cannot write the PDF"};
      args.insert(args.end(), {"--empty", "--pages"});
      int page = 1, blank_page = 1;
      for (int misplaced : pages->misplaced) {
        if (misplaced > page) {
          args.insert(args.end(),
                      {from, std::to_string(page) + "-" + std::to_string(misplaced - 1)});
        }
        args.insert(args.end(), {blank.string(), std::to_string(blank_page++)});
        page = misplaced + 1;
      }
      if (page <= pages->count) {
        args.insert(args.end(), {from, std::to_string(page) + "-" + std::to_string(pages->count)});
      }
      const std::string ranges = page_ranges(pages->misplaced);
      args.insert(args.end(),
                  {"--", "--overlay", from, "--to=" + ranges, "--from=" + ranges, "--"});
    } else {
      args.push_back(from);
    }
    // Page objects written plainly (no object streams): see may_be_see_through.
    args.push_back("--object-streams=disable");
    if (pages->count > per_piece) {
      args.insert(args.end(),
                  {"--split-pages=" + std::to_string(per_piece), (dir / "part.pdf").string()});
    } else {
      args.push_back((dir / "part-1.pdf").string());
    }
    const ChildResult split = run_child(watch, args, deadline);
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
  ConversionSlots::Claim claim(slots);
  std::vector<std::optional<ConversionResult>> failures(parallel);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto docx_of = [&](size_t i) { return out_dir / (pieces[i].stem().string() + ".docx"); };
  // A document written to its end: its zip directory, the last thing
  // written, reads.
  auto whole = [](const fs::path& docx) { return ZipReader(docx).ok(); };
  auto any_whole = [&](const std::vector<size_t>& todo) {
    return std::any_of(todo.begin(), todo.end(), [&](size_t i) {
      std::error_code ec;
      return fs::exists(docx_of(i), ec) && whole(docx_of(i));
    });
  };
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
        if (!claim.acquire([&] { return watch.cancelled(); }, waited)) {
          failure = stopped;
          break;
        }
        // A run may take as long as its pages need, however busy the
        // machine: a piece may use `timeout` and `per_page` for each of its
        // pages of processor time (which the machine's load does not
        // stretch), counted from the run's start or its last document; and
        // a run whose processes use no processor time for that long (hung)
        // is stopped too. Neither the time spent waiting for a slot nor the
        // pages other runs convert count. While a conversion holding fewer
        // slots waits, a run past its shortest time is cut short once it has
        // written a whole document: the slot goes to the other, and the
        // run's pieces left wait for the next one.
        const auto allowance = config.timeout + config.per_page * per_piece;
        const double cpu_allowance = std::chrono::duration<double>(allowance).count();
        const auto run_start = std::chrono::steady_clock::now();
        auto progress = run_start;
        auto next_look = run_start;
        auto next_cpu_look = run_start;
        size_t written = 0;
        double cpu = 0, cpu_at_document = 0;
        pid_t group = 0;
        bool cut = false, stalled = false;
        const ConversionWatch run_watch{
            watch.control, [&] {
              if (watch.abandoned && watch.abandoned()) return true;
              const auto now = std::chrono::steady_clock::now();
              if (now < next_look) return false;
              next_look = now + std::chrono::milliseconds(200);
              const auto n =
                  static_cast<size_t>(std::count_if(todo.begin(), todo.end(), [&](size_t i) {
                    std::error_code ec;
                    return fs::exists(docx_of(i), ec);
                  }));
              if (now >= next_cpu_look && group > 0) {
                next_cpu_look = now + std::chrono::seconds(2);
                const double used = group_cpu_seconds(group);
                if (used > cpu + 0.05) progress = now;
                cpu = std::max(cpu, used);
              }
              if (n > written) {
                written = n;
                progress = now;
                cpu_at_document = cpu;
              }
              stalled = now - progress > allowance || cpu - cpu_at_document > cpu_allowance;
              cut = !stalled && written > 0 && now - run_start >= config.shortest_run &&
                    claim.owes_slot() && any_whole(todo);
              return stalled || cut;
            }};
        ChildIo run_io{{}, {}, dir / "tmp"};
        run_io.group = &group;
        const ChildResult run =
            run_child(run_watch, args, std::chrono::steady_clock::time_point::max(), run_io);
        claim.release();
        if (run.outcome == Outcome::kCancelled && stalled && !watch.cancelled()) {
          failure = from_child({Outcome::kTimedOut, 0}, "the converter");
          break;
        }
        if (run.outcome != Outcome::kExited && !(cut && run.outcome == Outcome::kCancelled)) {
          failure = from_child(run, "the converter");
          break;
        }
        std::vector<size_t> missing;
        for (size_t i : todo) {
          // A document the cut stopped halfway is written again.
          if (cut && fs::exists(docx_of(i)) && !whole(docx_of(i))) fs::remove(docx_of(i), ec);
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
