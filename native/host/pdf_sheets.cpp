/*
 * Puts a solid colour behind the pages of a PDF by appending an update after the original bytes. A
 * small tokenizer finds the byte spans of values, the cross-reference tables give the object
 * offsets, and a walk of the page tree collects the pages with their media boxes. Then one
 * background stream per box, a new copy of each page dictionary and a table linked to the old one
 * are written. Spans and offsets index the input string, so they hold only for that same string.
 * Input that the reader cannot follow gives nullopt, not a partly painted file.
 */
#include "host/pdf_sheets.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace host {
namespace {

// ---- Reading the few PDF objects this needs ----

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
// strchr also matches the terminating zero of its list, so a NUL byte, which counts as white space
// here, must be ruled out separately.
bool is_delimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr && c != '\0'; }

// Numbers and keywords such as "obj", "R" or "true" are all Word; callers tell them apart by their
// text. End and Bad carry an empty span.
enum class Kind { Name, Word, DictOpen, DictClose, ArrayOpen, ArrayClose, String, End, Bad };

struct Token {
  Kind kind;
  std::size_t start, end;
};

// Holds only a view, so the text must outlive the reader. It keeps no position: callers pass their
// own, which lets them look ahead on a copy and advance only when the tokens fit.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and comments, then moves `pos` past one token.
  Token next(std::size_t& pos) const {
    while (pos < text_.size()) {
      if (is_space(text_[pos])) {
        ++pos;
      } else if (text_[pos] == '%') {
        while (pos < text_.size() && text_[pos] != '\n' && text_[pos] != '\r') ++pos;
      } else {
        break;
      }
    }
    const std::size_t start = pos;
    if (pos >= text_.size()) return {Kind::End, start, start};
    const char c = text_[pos];
    // The doubled brackets are tested before the single "<", otherwise a dictionary would be taken
    // for a hex string.
    if (text_.compare(pos, 2, "<<") == 0) return pos += 2, Token{Kind::DictOpen, start, pos};
    if (text_.compare(pos, 2, ">>") == 0) return pos += 2, Token{Kind::DictClose, start, pos};
    if (c == '[') return ++pos, Token{Kind::ArrayOpen, start, pos};
    if (c == ']') return ++pos, Token{Kind::ArrayClose, start, pos};
    if (c == '<') {
      const std::size_t close = text_.find('>', pos);
      if (close == std::string_view::npos) return {Kind::Bad, start, start};
      pos = close + 1;
      return {Kind::String, start, pos};
    }
    if (c == '(') {
      // Balanced parentheses belong to the string: "(a(b)c)" is one token, its depth going 1, 2,
      // 1, 0. A backslash skips the next character, so "\)" does not close anything.
      int depth = 0;
      for (; pos < text_.size(); ++pos) {
        if (text_[pos] == '\\') {
          ++pos;
        } else if (text_[pos] == '(') {
          ++depth;
        } else if (text_[pos] == ')' && --depth == 0) {
          return ++pos, Token{Kind::String, start, pos};
        }
      }
      return {Kind::Bad, start, start};
    }
    if (c == '/') {
      ++pos;
      while (pos < text_.size() && !is_space(text_[pos]) && !is_delimiter(text_[pos])) ++pos;
      return {Kind::Name, start, pos};
    }
    if (is_delimiter(c)) return {Kind::Bad, start, start};
    while (pos < text_.size() && !is_space(text_[pos]) && !is_delimiter(text_[pos])) ++pos;
    return {Kind::Word, start, pos};
  }

  std::string_view text(const Token& t) const { return text_.substr(t.start, t.end - t.start); }

  // The end of the value that starts at `pos` (a reference "n g R" counts as one value), or npos.
  std::size_t skip_value(std::size_t pos, int depth = 0) const {
    // Bounds the recursion, so deeply nested input fails instead of using up the stack.
    if (depth > 64) return std::string_view::npos;
    const Token t = next(pos);
    switch (t.kind) {
      case Kind::DictOpen:
      case Kind::ArrayOpen: {
        const Kind close = t.kind == Kind::DictOpen ? Kind::DictClose : Kind::ArrayClose;
        for (;;) {
          // Peeks on a copy: unless the token closes this container, it is the start of a value
          // that must be skipped from `pos`.
          std::size_t at = pos;
          const Token inner = next(at);
          if (inner.kind == close) return at;
          if (inner.kind == Kind::End || inner.kind == Kind::Bad) return std::string_view::npos;
          pos = skip_value(pos, depth + 1);
          if (pos == std::string_view::npos) return pos;
        }
      }
      case Kind::Word: {
        // Looks two tokens ahead. "12 0 R" ends after the R, but in "0 0 612 792" the third token
        // is no R, so only the first 0 is consumed.
        std::size_t at = pos;
        const Token generation = next(at);
        const Token r = next(at);
        if (is_number(text(t)) && generation.kind == Kind::Word && is_number(text(generation)) && r.kind == Kind::Word &&
            text(r) == "R") {
          return at;
        }
        return pos;
      }
      case Kind::Name:
      case Kind::String:
        return pos;
      default:
        return std::string_view::npos;
    }
  }

  // Checks the characters only, so "1-2" passes too; it serves to recognise the two numbers of a
  // reference.
  static bool is_number(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
      if (!(c >= '0' && c <= '9') && c != '.' && c != '-' && c != '+') return false;
    }
    return true;
  }

 private:
  std::string_view text_;
};

// The key is stored without its slash.
struct Entry {
  std::string key;
  std::size_t start, end;  // the value's bytes
};

// A dictionary's entries and the span of its whole text, from "<<" to ">>".
struct Dict {
  std::vector<Entry> entries;
  std::size_t start = 0, end = 0;

  // The first entry wins when a key is repeated.
  const Entry* find(std::string_view key) const {
    for (const Entry& e : entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }
};

// Keys must be names, each followed by a complete value; a dictionary that breaks off gives
// nullopt. For "<< /Size 12 >>" the single entry has the key "Size" and a span covering just "12".
std::optional<Dict> read_dict(const Reader& reader, std::size_t pos) {
  Dict dict;
  Token open = reader.next(pos);
  if (open.kind != Kind::DictOpen) return std::nullopt;
  dict.start = open.start;
  for (;;) {
    const Token key = reader.next(pos);
    if (key.kind == Kind::DictClose) {
      dict.end = key.end;
      return dict;
    }
    if (key.kind != Kind::Name) return std::nullopt;
    const std::size_t end = reader.skip_value(pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::size_t at = pos;
    // The value is read once more for its first token, so that the span starts after any white
    // space or comment behind the key.
    const Token first = reader.next(at);
    dict.entries.push_back({std::string(reader.text(key).substr(1)), first.start, end});
    pos = end;
  }
}

struct Ref {
  long number = 0, generation = 0;
  // Orders by number, then generation, as std::set needs for the visited nodes.
  bool operator<(const Ref& o) const { return number != o.number ? number < o.number : generation < o.generation; }
};

std::optional<Ref> read_ref(std::string_view value) {
  long number = 0, generation = 0;
  char r = 0;
  // sscanf needs a terminated string, which a view into the file is not.
  const std::string text(value);
  // Object number 0 is refused, because PDF reserves it for the head of the free list.
  if (std::sscanf(text.c_str(), "%ld %ld %c", &number, &generation, &r) != 3 || r != 'R' || number <= 0) return std::nullopt;
  return Ref{number, generation};
}

// The file's objects by number: their offsets, from the cross-reference tables (the newest first).
struct Layout {
  std::map<long, std::pair<std::size_t, long>> offsets;  // number -> (offset, generation)
  // Raw value text from the trailers, copied into the new trailer as it stands.
  std::string root, info, id;
  long size = 0;
  // Offset of the newest table, which the appended trailer names as /Prev.
  std::size_t lastXref = 0;
};

std::optional<std::size_t> read_offset(std::string_view text) {
  const std::string s(text);
  char* end = nullptr;
  const unsigned long long n = std::strtoull(s.c_str(), &end, 10);
  // No digits consumed means no number, which keeps a missing value apart from a real 0.
  if (end == s.c_str()) return std::nullopt;
  return static_cast<std::size_t>(n);
}

std::optional<Layout> read_layout(const std::string& pdf) {
  const Reader reader(pdf);
  // The last "startxref" belongs to the newest update, so the search runs from the end.
  const std::size_t mark = pdf.rfind("startxref");
  if (mark == std::string::npos) return std::nullopt;
  std::size_t pos = mark + 9;
  const Token at = reader.next(pos);
  const std::optional<std::size_t> first = read_offset(reader.text(at));
  if (!first) return std::nullopt;

  Layout layout;
  layout.lastXref = *first;
  std::set<std::size_t> seen;
  std::optional<std::size_t> section = first;
  while (section) {
    // Remembering the visited offsets stops a /Prev chain that loops back on itself.
    if (*section >= pdf.size() || !seen.insert(*section).second) return std::nullopt;
    pos = *section;
    if (reader.text(reader.next(pos)) != "xref") return std::nullopt;  // a cross-reference stream
    for (;;) {
      // A section holds any number of subsections, each headed by a first object number and a
      // count, until the word "trailer". The peek leaves `pos` alone until it is clear which of
      // the two follows.
      std::size_t peek = pos;
      const Token t = reader.next(peek);
      if (reader.text(t) == "trailer") {
        pos = peek;
        break;
      }
      const Token countToken = reader.next(peek);
      long start = 0, count = 0;
      if (std::sscanf(std::string(reader.text(t)).c_str(), "%ld", &start) != 1 ||
          std::sscanf(std::string(reader.text(countToken)).c_str(), "%ld", &count) != 1 || start < 0 || count < 0 ||
          count > 10'000'000) {
        return std::nullopt;
      }
      pos = peek;
      for (long i = 0; i < count; ++i) {
        // Each entry is an offset, a generation and "n" or "f". Under the header "3 2" the two
        // entries describe objects 3 and 4.
        const Token offset = reader.next(pos);
        const Token generation = reader.next(pos);
        const Token use = reader.next(pos);
        const std::optional<std::size_t> o = read_offset(reader.text(offset));
        if (!o || (reader.text(use) != "n" && reader.text(use) != "f")) return std::nullopt;
        // An older section never overrides a newer one.
        if (reader.text(use) == "n" && !layout.offsets.count(start + i)) {
          layout.offsets[start + i] = {*o, std::atol(std::string(reader.text(generation)).c_str())};
        } else if (!layout.offsets.count(start + i)) {
          // A freed object is recorded with npos, so that an older table cannot bring it back as
          // in use.
          layout.offsets[start + i] = {std::string::npos, 0};
        }
      }
    }
    const std::optional<Dict> trailer = read_dict(reader, pos);
    // In an encrypted file the appended plain stream would be decrypted by viewers and come out as
    // garbage.
    if (!trailer || trailer->find("Encrypt")) return std::nullopt;
    auto value = [&](const char* key) {
      const Entry* e = trailer->find(key);
      return e ? pdf.substr(e->start, e->end - e->start) : std::string();
    };
    // Trailers are visited newest first, so the first value found is the current one and older
    // trailers only fill gaps.
    if (layout.root.empty()) layout.root = value("Root");
    if (layout.info.empty()) layout.info = value("Info");
    if (layout.id.empty()) layout.id = value("ID");
    if (layout.size == 0) layout.size = std::atol(value("Size").c_str());
    const std::string prev = value("Prev");
    section = prev.empty() ? std::nullopt : read_offset(prev);
    if (!prev.empty() && !section) return std::nullopt;
  }
  // Without a root there is no page tree to walk, and without a size there is no free number for
  // new objects.
  if (layout.root.empty() || layout.size <= 0) return std::nullopt;
  return layout;
}

// The dictionary of object `ref`, read where the cross-reference tables put it.
std::optional<Dict> object_dict(const std::string& pdf, const Layout& layout, Ref ref) {
  const auto it = layout.offsets.find(ref.number);
  // Fails for an unknown object, a freed one, or a reference to another generation than the table
  // holds.
  if (it == layout.offsets.end() || it->second.first == std::string::npos || it->second.second != ref.generation) {
    return std::nullopt;
  }
  const Reader reader(pdf);
  std::size_t pos = it->second.first;
  if (pos >= pdf.size()) return std::nullopt;
  const Token number = reader.next(pos);
  const Token generation = reader.next(pos);
  const Token obj = reader.next(pos);
  // The object's own header must repeat the number and generation, which catches a table whose
  // offsets do not match the file.
  if (std::atol(std::string(reader.text(number)).c_str()) != ref.number ||
      std::atol(std::string(reader.text(generation)).c_str()) != ref.generation || reader.text(obj) != "obj") {
    return std::nullopt;
  }
  return read_dict(reader, pos);
}

// The dictionary holds spans into the PDF, not its own bytes.
struct Page {
  Ref ref;
  std::optional<Dict> dict;
  std::string mediaBox;
};

// The pages under the page tree node `ref`, in order, each with the media box it has or inherits.
bool collect_pages(const std::string& pdf, const Layout& layout, Ref ref, std::string mediaBox, std::vector<Page>& pages,
                   std::set<Ref>& visited) {
  // A node reached twice fails the whole walk, which also ends cycles in the tree.
  if (!visited.insert(ref).second || visited.size() > 1'000'000) return false;
  std::optional<Dict> dict = object_dict(pdf, layout, ref);
  if (!dict) return false;
  auto value = [&](const char* key) {
    const Entry* e = dict->find(key);
    return e ? pdf.substr(e->start, e->end - e->start) : std::string();
  };
  // `mediaBox` is this call's own copy, so a box set here reaches the children below but not the
  // siblings.
  if (!value("MediaBox").empty()) mediaBox = value("MediaBox");
  const std::string type = value("Type");
  if (type == "/Page") {
    if (mediaBox.empty()) return false;
    pages.push_back({ref, std::move(dict), mediaBox});
    return true;
  }
  if (type != "/Pages") return false;
  const Entry* kids = dict->find("Kids");
  if (!kids) return false;
  const Reader reader(pdf);
  std::size_t pos = kids->start;
  if (reader.next(pos).kind != Kind::ArrayOpen) return false;
  for (;;) {
    // An empty Kids array ends here at once and counts as success with no pages.
    std::size_t at = pos;
    if (reader.next(at).kind == Kind::ArrayClose) return true;
    const std::size_t end = reader.skip_value(pos);
    if (end == std::string::npos) return false;
    const std::optional<Ref> kid = read_ref(std::string_view(pdf).substr(pos, end - pos));
    if (!kid || !collect_pages(pdf, layout, *kid, mediaBox, pages, visited)) return false;
    pos = end;
  }
}

std::string number_text(double value) {
  char buffer[32];
  // Four significant digits: 128 / 255 is written as "0.502".
  std::snprintf(buffer, sizeof buffer, "%.4g", value);
  return buffer;
}

}  // namespace

std::optional<Rgb> parse_css_rgb(const std::string& text) {
  int r = -1, g = -1, b = -1;
  char close = 0;
  // The fourth conversion picks up the character after blue, so "rgb(1, 2, 3, 0.5)" is refused for
  // its comma, and a text without the closing bracket for yielding only three values.
  if (std::sscanf(text.c_str(), "rgb(%d, %d, %d%c", &r, &g, &b, &close) != 4 || close != ')') return std::nullopt;
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return std::nullopt;
  return Rgb{r, g, b};
}

// The caller gets the whole new file: the input followed by the update. Later objects replace
// earlier ones through the new table, so the old page dictionaries stay in the bytes but are no
// longer used.
std::optional<std::string> paint_sheets(const std::string& pdf, Rgb colour) {
  const std::optional<Layout> layout = read_layout(pdf);
  if (!layout) return std::nullopt;
  const std::optional<Ref> rootRef = read_ref(layout->root);
  if (!rootRef) return std::nullopt;
  const std::optional<Dict> catalog = object_dict(pdf, *layout, *rootRef);
  if (!catalog) return std::nullopt;
  const Entry* pagesEntry = catalog->find("Pages");
  if (!pagesEntry) return std::nullopt;
  const std::optional<Ref> pagesRef = read_ref(std::string_view(pdf).substr(pagesEntry->start, pagesEntry->end - pagesEntry->start));
  std::vector<Page> pages;
  std::set<Ref> visited;
  if (!pagesRef || !collect_pages(pdf, *layout, *pagesRef, "", pages, visited) || pages.empty()) return std::nullopt;

  std::string out = pdf;
  if (out.back() != '\n') out += '\n';
  std::map<long, std::size_t> written;  // object number -> offset
  // /Size is one above the highest object number, so new objects start there. With a size of 20
  // and two boxes, the streams become 20 and 21, and the new size is 22.
  long next = layout->size;
  const std::string fill = number_text(colour.r / 255.0) + " " + number_text(colour.g / 255.0) + " " +
                           number_text(colour.b / 255.0) + " rg\n";

  // One background stream per media box.
  std::map<std::string, long> backgrounds;
  for (const Page& page : pages) {
    // Boxes are compared as text, so pages that share the same spelling share one stream.
    if (backgrounds.count(page.mediaBox)) continue;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const std::string box = page.mediaBox;
    if (std::sscanf(box.c_str(), "[%lf %lf %lf %lf]", &x0, &y0, &x1, &y1) != 4 &&
        std::sscanf(box.c_str(), "[ %lf %lf %lf %lf ]", &x0, &y0, &x1, &y1) != 4) {
      return std::nullopt;
    }
    // A box gives two corners but "re" wants a corner and a size: [10 20 110 220] becomes "10 20
    // 100 200 re". The q and Q pair keeps the fill colour from leaking into the page's own
    // drawing.
    const std::string stream = "q\n" + fill + number_text(x0) + " " + number_text(y0) + " " + number_text(x1 - x0) + " " +
                               number_text(y1 - y0) + " re\nf\nQ\n";
    const long number = next++;
    // The offset is taken just before the object is appended, so it points at the first digit of
    // its header.
    written[number] = out.size();
    out += std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
           "endstream\nendobj\n";
    backgrounds[page.mediaBox] = number;
  }

  // Each page again, its background first among its contents.
  for (const Page& page : pages) {
    const Dict& dict = *page.dict;
    const std::string background = std::to_string(backgrounds[page.mediaBox]) + " 0 R";
    std::string text;
    const Entry* contents = dict.find("Contents");
    if (!contents) {
      // Steps back over the closing ">>" and the white space before it, so that a new key can be
      // added before closing again.
      std::size_t end = dict.end - 2;
      while (end > dict.start && is_space(pdf[end - 1])) --end;
      text = pdf.substr(dict.start, end - dict.start) + " /Contents " + background + " >>";
    } else {
      std::string value = pdf.substr(contents->start, contents->end - contents->start);
      // First in the array means drawn first, beneath the rest. With background 20, "5 0 R"
      // becomes "[20 0 R 5 0 R]" and "[5 0 R 6 0 R]" becomes "[20 0 R 5 0 R 6 0 R]".
      value = value.front() == '[' ? "[" + background + " " + value.substr(1) : "[" + background + " " + value + "]";
      text = pdf.substr(dict.start, contents->start - dict.start) + value + pdf.substr(contents->end, dict.end - contents->end);
    }
    written[page.ref.number] = out.size();
    // Number and generation are kept, so the references from the page tree and from links still
    // reach the page.
    out += std::to_string(page.ref.number) + " " + std::to_string(page.ref.generation) + " obj\n" + text + "\nendobj\n";
  }

  const std::size_t xref = out.size();
  out += "xref\n";
  // Numbers may have gaps, so each object gets a subsection of its own with a count of 1.
  for (const auto& [number, offset] : written) {
    const long generation = layout->offsets.count(number) ? layout->offsets.at(number).second : 0;
    char line[48];
    // A table entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n" and a
    // two-byte line end. Object 7 at offset 1234 gives "7 1" and then "0000001234 00000 n".
    std::snprintf(line, sizeof line, "%ld 1\n%010zu %05ld n\r\n", number, offset, generation);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(next) + " /Root " + layout->root;
  if (!layout->info.empty()) out += " /Info " + layout->info;
  if (!layout->id.empty()) out += " /ID " + layout->id;
  // /Prev leads readers to the old tables for the objects not rewritten here, while the last
  // startxref makes the new table the one they open first.
  out += " /Prev " + std::to_string(layout->lastXref) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace host
