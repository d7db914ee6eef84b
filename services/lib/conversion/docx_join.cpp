#include "docx_join.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "lib/http/media_types.h"
#include "zip_archive.h"

namespace vantir::services {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDocument = "word/document.xml";
constexpr const char* kRels = "word/_rels/document.xml.rels";
constexpr const char* kFonts = "word/fontTable.xml";
constexpr const char* kTypes = "[Content_Types].xml";

// Whitespace-only text is kept: a run of one space is text in Word.
constexpr unsigned kParse =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata;

bool parse(pugi::xml_document& doc, const std::optional<std::string>& text) {
  return text && doc.load_buffer(text->data(), text->size(), kParse, pugi::encoding_utf8);
}

std::string print(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// How one piece's body is rewritten on its way into the joined document.
struct PieceEdit {
  const PageLook* look = nullptr;
  unsigned long id_offset = 0;              // added to every drawing id
  std::string shape_prefix;                 // put before every VML shape id
  std::map<std::string, std::string> rels;  // relationship ids renamed
  unsigned long highest = 0;                // the highest drawing id written
};

void grow_text_box(pugi::xml_node body_pr) {
  // One line of the PDF a box: it neither wraps nor clips.
  if (!body_pr.attribute("wrap")) body_pr.append_attribute("wrap");
  body_pr.attribute("wrap").set_value("none");
  for (const char* fit : {"a:noAutofit", "a:normAutofit"}) {
    while (pugi::xml_node n = body_pr.child(fit)) body_pr.remove_child(n);
  }
  if (!body_pr.child("a:spAutoFit")) body_pr.append_child("a:spAutoFit");
}

void see_through(pugi::xml_node line, const PageLook& look) {
  pugi::xml_node colour = line.child("a:solidFill").child("a:srgbClr");
  if (!colour) return;
  std::string value = colour.attribute("val").value();
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = look.see_through_strokes.find(value);
  if (it == look.see_through_strokes.end() || colour.child("a:alpha")) return;
  const long alpha = std::lround(std::clamp(it->second, 0.0, 1.0) * 100000);
  colour.append_child("a:alpha").append_attribute("val").set_value(alpha);
}

// A VML colour ("#ff0", "#ffff00", "yellow", "yellow [7]") as "ffff00".
std::optional<std::string> vml_colour(std::string text) {
  text = text.substr(0, text.find(' '));
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::map<std::string, std::string> kNamed = {
      {"black", "000000"},  {"silver", "c0c0c0"}, {"gray", "808080"},   {"white", "ffffff"},
      {"maroon", "800000"}, {"red", "ff0000"},    {"purple", "800080"}, {"fuchsia", "ff00ff"},
      {"green", "008000"},  {"lime", "00ff00"},   {"olive", "808000"},  {"yellow", "ffff00"},
      {"navy", "000080"},   {"blue", "0000ff"},   {"teal", "008080"},   {"aqua", "00ffff"}};
  if (auto it = kNamed.find(text); it != kNamed.end()) return it->second;
  if (text.size() == 4 && text[0] == '#') {
    return std::string{text[1], text[1], text[2], text[2], text[3], text[3]};
  }
  if (text.size() == 7 && text[0] == '#') return text.substr(1);
  return std::nullopt;
}

// The VML fallback of a line draws its stroke with `v:stroke`, whose
// opacity is an attribute of its own.
void see_through_vml(pugi::xml_node stroke, const PageLook& look) {
  std::string colour = stroke.attribute("color").value();
  if (colour.empty()) colour = stroke.parent().attribute("strokecolor").value();
  const auto hex = vml_colour(colour);
  if (!hex) return;
  auto it = look.see_through_strokes.find(*hex);
  if (it == look.see_through_strokes.end() || stroke.attribute("opacity")) return;
  char value[16];
  std::snprintf(value, sizeof value, "%.3g", std::clamp(it->second, 0.0, 1.0));
  stroke.append_attribute("opacity").set_value(value);
}

// Turns a shape anchored on an upright page about the page: its centre
// goes where the turn takes it, and it turns with it. Positions are in
// EMUs from the page's corner, as the import writes them.
void turn_anchor(pugi::xml_node anchor, const PageLook& look) {
  pugi::xml_node extent = anchor.child("wp:extent");
  pugi::xml_node h = anchor.child("wp:positionH").child("wp:posOffset");
  pugi::xml_node v = anchor.child("wp:positionV").child("wp:posOffset");
  if (!extent || !h || !v) return;
  constexpr double kEmuPerPoint = 12700;
  // The upright page's size.
  const bool across = look.turn % 180 == 90;
  const double width = (across ? look.height : look.width) * kEmuPerPoint;
  const double height = (across ? look.width : look.height) * kEmuPerPoint;
  const double cx = extent.attribute("cx").as_double(), cy = extent.attribute("cy").as_double();
  const double x = std::atof(h.text().get()) + cx / 2, y = std::atof(v.text().get()) + cy / 2;
  double tx = x, ty = y;
  if (look.turn == 90) {
    tx = height - y;
    ty = x;
  } else if (look.turn == 180) {
    tx = width - x;
    ty = height - y;
  } else if (look.turn == 270) {
    tx = y;
    ty = width - x;
  }
  pugi::xml_node xfrm =
      anchor.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "a:xfrm"; });
  pugi::xml_node body =
      anchor.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "wps:bodyPr"; });
  // A text box across is set as vertical text in a box of swapped sides:
  // a turned text box's text is drawn unturned when the document is opened.
  const bool text_across = across && body && body.parent().child("wps:txbx");
  const double w = text_across ? cy : cx, hh = text_across ? cx : cy;
  h.text().set(std::to_string(std::llround(tx - w / 2)).c_str());
  v.text().set(std::to_string(std::llround(ty - hh / 2)).c_str());
  if (text_across) {
    extent.attribute("cx").set_value(std::llround(w));
    extent.attribute("cy").set_value(std::llround(hh));
    if (pugi::xml_node ext = xfrm.child("a:ext")) {
      const std::string ecx = ext.attribute("cx").value(), ecy = ext.attribute("cy").value();
      ext.attribute("cx").set_value(ecy.c_str());
      ext.attribute("cy").set_value(ecx.c_str());
    }
    if (!body.attribute("vert")) body.append_attribute("vert");
    body.attribute("vert").set_value(look.turn == 90 ? "vert" : "vert270");
    return;
  }
  if (!xfrm) return;
  if (!xfrm.attribute("rot")) xfrm.append_attribute("rot") = 0;
  const long long rot = (xfrm.attribute("rot").as_llong() + look.turn * 60000LL) % 21600000LL;
  xfrm.attribute("rot").set_value(rot);
}

// A turned piece's VML fallbacks would show its shapes unturned: only the
// drawings are kept.
void drop_fallbacks(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child;) {
    pugi::xml_node next = child.next_sibling();
    if (std::string_view(child.name()) == "mc:AlternateContent") {
      for (pugi::xml_node kept : child.child("mc:Choice").children()) {
        node.insert_copy_before(kept, child);
      }
      node.remove_child(child);
    } else if (child.type() == pugi::node_element) {
      drop_fallbacks(child);
    }
    child = next;
  }
}

void edit(pugi::xml_node node, PieceEdit& e) {
  const std::string_view name = node.name();
  if (name == "wp:docPr") {
    pugi::xml_attribute id = node.attribute("id");
    const unsigned long value = std::strtoul(id.value(), nullptr, 10) + e.id_offset;
    e.highest = std::max(e.highest, value);
    id.set_value(std::to_string(value).c_str());
  } else if (name == "wps:bodyPr" && node.parent().child("wps:txbx")) {
    grow_text_box(node);
  } else if (name == "v:shape" && node.child("v:textbox")) {
    pugi::xml_attribute style = node.attribute("style");
    if (style &&
        std::string_view(style.value()).find("mso-fit-shape-to-text") == std::string_view::npos) {
      style.set_value((std::string(style.value()) + ";mso-fit-shape-to-text:t").c_str());
    }
  } else if (name == "a:ln" && e.look) {
    see_through(node, *e.look);
  } else if (name == "v:stroke" && e.look) {
    see_through_vml(node, *e.look);
  } else if (name == "wp:anchor" && e.look && e.look->turn != 0) {
    turn_anchor(node, *e.look);
  }
  if (name == "wp:wrapSquare" && node.parent().name() == std::string_view("wp:anchor")) {
    // Every shape sits where the PDF drew it: text flowing around them
    // pushes the page's text boxes' anchors off the page (a page of a plot's
    // many lines came back without a word), and lays out slowly.
    node.set_name("wp:wrapNone");
    node.remove_attributes();
  } else if (name == "w10:wrap") {
    node.attribute("type").set_value("none");
  }
  for (pugi::xml_attribute a : node.attributes()) {
    const std::string_view attr = a.name();
    if (attr == "id" && !e.shape_prefix.empty() &&
        std::string_view(a.value()).starts_with("shape_")) {
      a.set_value(("shape_" + e.shape_prefix + (a.value() + 6)).c_str());
    } else if (!e.rels.empty() &&
               (attr == "r:embed" || attr == "r:id" || attr == "r:link" || attr == "r:pict")) {
      if (auto it = e.rels.find(a.value()); it != e.rels.end()) a.set_value(it->second.c_str());
    }
  }
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) edit(child, e);
  }
}

void set_page_size(pugi::xml_node section, const PageLook& look) {
  if (look.width <= 0 || look.height <= 0) return;
  pugi::xml_node size = section.child("w:pgSz");
  if (!size) size = section.prepend_child("w:pgSz");
  for (const char* a : {"w:w", "w:h"}) {
    if (!size.attribute(a)) size.append_attribute(a);
  }
  // Twentieths of a point.
  size.attribute("w:w").set_value(std::lround(look.width * 20));
  size.attribute("w:h").set_value(std::lround(look.height * 20));
  size.remove_attribute("w:orient");
  if (look.width > look.height) size.append_attribute("w:orient").set_value("landscape");
}

}  // namespace

bool join_docx(const std::vector<DocxPiece>& pieces, const fs::path& out, const fs::path& scratch,
               const std::function<bool()>& stop) {
  if (pieces.empty()) return false;
  ZipReader base(pieces.front().docx);
  pugi::xml_document rels, fonts, types;
  if (!base.ok() || !parse(rels, base.read(kRels)) || !parse(types, base.read(kTypes))) {
    return false;
  }
  const bool has_fonts = parse(fonts, base.read(kFonts));
  pugi::xml_node rel_root = rels.child("Relationships");
  pugi::xml_node type_root = types.child("Types");
  pugi::xml_node font_root = fonts.child("w:fonts");
  if (!rel_root || !type_root) return false;
  std::set<std::string> font_names, extensions;
  for (pugi::xml_node f : font_root.children("w:font"))
    font_names.insert(f.attribute("w:name").value());
  for (pugi::xml_node d : type_root.children("Default")) {
    extensions.insert(d.attribute("Extension").value());
  }

  ZipWriter zip(out);
  // The body is written as it is made: a long document's pieces together are
  // several hundred megabytes of XML.
  const fs::path body_file = scratch / "document.xml";
  std::ofstream body(body_file, std::ios::binary | std::ios::trunc);
  unsigned long highest = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (stop && stop()) return false;
    std::optional<ZipReader> own;
    if (k > 0) own.emplace(pieces[k].docx);
    const ZipReader& piece = k > 0 ? *own : base;
    pugi::xml_document doc;
    if (!piece.ok() || !parse(doc, piece.read(kDocument))) return false;
    pugi::xml_node root = doc.child("w:document");
    pugi::xml_node content = root.child("w:body");
    pugi::xml_node section;
    for (pugi::xml_node n = content.last_child(); n; n = n.previous_sibling()) {
      if (std::string_view(n.name()) == "w:sectPr") {
        section = n;
        break;
      }
    }
    if (!section) return false;
    PieceEdit e{&pieces[k].look, highest, {}, {}, highest};
    if (k > 0) {
      const std::string prefix = "p" + std::to_string(k) + "_";
      e.shape_prefix = prefix;
      // Pictures and other parts the piece refers to: renamed into the base.
      pugi::xml_document piece_rels;
      if (!parse(piece_rels, piece.read(kRels))) return false;
      // A picture and its VML fallback are two relationships to one file:
      // the file is copied once, and both point at the copy.
      std::map<std::string, std::string> copied;
      for (pugi::xml_node rel : piece_rels.child("Relationships").children("Relationship")) {
        const std::string id = rel.attribute("Id").value();
        const std::string type = rel.attribute("Type").value();
        std::string target = rel.attribute("Target").value();
        if (id.empty() || ends_with(type, "/styles") || ends_with(type, "/fontTable") ||
            ends_with(type, "/settings")) {
          continue;
        }
        pugi::xml_node copy = rel_root.append_copy(rel);
        copy.attribute("Id").set_value(("rId" + prefix + id).c_str());
        e.rels[id] = "rId" + prefix + id;
        if (std::string_view(rel.attribute("TargetMode").value()) == "External" || target.empty()) {
          continue;
        }
        if (target.find("..") != std::string::npos || target.front() == '/') return false;
        const fs::path path = fs::path(target).lexically_normal();
        const std::string renamed =
            (path.parent_path() / (prefix + path.filename().string())).generic_string();
        copy.attribute("Target").set_value(renamed.c_str());
        if (!copied.emplace(path.generic_string(), renamed).second) continue;
        auto bytes = piece.read("word/" + target);
        if (!bytes || !zip.add("word/" + renamed, std::move(*bytes))) return false;
        const std::string ext = path.extension().string();
        if (ext.size() > 1 && extensions.insert(ext.substr(1)).second) {
          pugi::xml_node d = type_root.prepend_child("Default");
          d.append_attribute("Extension").set_value(ext.substr(1).c_str());
          d.append_attribute("ContentType").set_value(media_type_for(target).c_str());
        }
      }
      pugi::xml_document piece_fonts;
      if (font_root && parse(piece_fonts, piece.read(kFonts))) {
        for (pugi::xml_node f : piece_fonts.child("w:fonts").children("w:font")) {
          if (font_names.insert(f.attribute("w:name").value()).second) font_root.append_copy(f);
        }
      }
    } else {
      // The head of the joined document: the base's, with its namespaces.
      body << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document";
      for (pugi::xml_attribute a : root.attributes()) {
        body << ' ' << a.name() << "=\"";
        for (const char* c = a.value(); *c; ++c) {
          if (*c == '"')
            body << "&quot;";
          else if (*c == '&')
            body << "&amp;";
          else if (*c == '<')
            body << "&lt;";
          else
            body << *c;
        }
        body << '"';
      }
      body << "><w:body>";
    }
    if (pieces[k].look.turn != 0) drop_fallbacks(content);
    edit(content, e);
    highest = e.highest;
    set_page_size(section, pieces[k].look);
    for (pugi::xml_node n = content.first_child(); n && n != section; n = n.next_sibling()) {
      n.print(body, "", pugi::format_raw, pugi::encoding_utf8);
    }
    // A piece's page ends in its section break, which holds the page's size;
    // the last section's properties close the body.
    const bool last = k + 1 == pieces.size();
    if (!last) body << "<w:p><w:pPr>";
    section.print(body, "", pugi::format_raw, pugi::encoding_utf8);
    if (!last) body << "</w:pPr></w:p>";
  }
  body << "</w:body></w:document>";
  body.close();
  if (!body) return false;

  // The package: the base's parts, the joined body and the merged lists.
  if (!zip.add(kTypes, print(types))) return false;
  for (const std::string& name : base.names()) {
    if (name == kDocument || name == kRels || name == kTypes || (has_fonts && name == kFonts)) {
      continue;
    }
    if (name.ends_with("/")) continue;
    auto bytes = base.read(name);
    if (!bytes || !zip.add(name, std::move(*bytes))) return false;
  }
  return zip.add_file(kDocument, body_file) && zip.add(kRels, print(rels)) &&
         (!has_fonts || zip.add(kFonts, print(fonts))) && zip.close();
}

}  // namespace vantir::services
