/*
 * Finds the text of an HTML document's first title element and decodes its character references.
 * ExtractTitle searches with find_tag, which is case-insensitive. It skips matches such as
 * "<titlebar" whose next character is neither '>' nor whitespace. It then takes the text from the
 * first '>' after the tag up to "</title", or up to the end of the document, and hands it to
 * decode_references. Decoding turns a few named references and numeric ones into UTF-8 and keeps
 * anything it does not recognise as literal text.
 */
#include "platform/web_engine/page_loader.h"

#include "platform/windows/wide_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace pelora::web_engine {
namespace {

// Lowercases only the document's characters, so the tag must be passed in lowercase; from must not
// exceed html.size(). Returns the match offset, or npos when there is none.
std::size_t find_tag(const std::string& html, std::string_view tag, std::size_t from) {
  auto it = std::search(html.begin() + static_cast<std::ptrdiff_t>(from), html.end(), tag.begin(),
                        tag.end(), [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) == b;
                        });
  return it == html.end() ? std::string::npos : static_cast<std::size_t>(it - html.begin());
}

std::string decode_references(std::string_view text) {
  // nbsp maps to '\0' as a marker, because U+00A0 takes two UTF-8 bytes and cannot be stored in
  // one char.
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", '\0'}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A reference ends within 10 characters of its '&'; looking no further
    // keeps a long title without ';' linear.
    const std::size_t reach =
        text[i] == '&' ? text.substr(i, 11).find(';') : std::string_view::npos;
    if (reach == std::string_view::npos) {
      out.push_back(text[i]);
      continue;
    }
    // For "&amp;x" at i = 0: reach is 4, semi is 4 and name is "amp".
    const std::size_t semi = i + reach;
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    bool done = false;
    // A name of just "#" falls through to the named table, finds no match and stays literal.
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      unsigned long cp = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp,
                                       hex ? 16 : 10);
      // All digits must be consumed and there must be at least one, so "&#x;" and "&#12a;" stay
      // literal; a number too large for unsigned long makes from_chars fail and also stays
      // literal.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
        // A zero code point becomes U+FFFD, and anything above 0x110000 is capped at 0x110000
        // before encoding.
        win::AppendUtf8(out, cp == 0 ? 0xFFFD : static_cast<char32_t>(std::min(cp, 0x110000UL)));
        done = true;
      }
    } else {
      for (auto [n, c] : kNamed) {
        if (name == n) {
          if (c == '\0') {
            win::AppendUtf8(out, 0xA0);
          } else {
            out.push_back(c);
          }
          done = true;
        }
      }
    }
    if (done) {
      // The loop's ++i then resumes just past the ';'.
      i = semi;
    } else {
      // Only the '&' is copied here; the rest of the would-be reference is copied one character at
      // a time on later passes.
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string ExtractTitle(const std::string& html) {
  std::size_t open = find_tag(html, "<title", 0);
  while (open != std::string::npos) {
    // open + 6 is the character after "<title"; at the end of the document '\0' counts as a
    // non-match.
    const char next = open + 6 < html.size() ? html[open + 6] : '\0';
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) break;
    open = find_tag(html, "<title", open + 6);
  }
  if (open == std::string::npos) return {};
  // Searching from the tag for '>' skips over any attributes.
  const std::size_t start = html.find('>', open);
  if (start == std::string::npos) return {};
  const std::size_t close = find_tag(html, "</title", start);
  // A title that is never closed runs to the end of the document.
  const std::size_t end = close == std::string::npos ? html.size() : close;
  // For "<title>A &amp; B</title>", start is the '>', and the result is "A & B".
  return decode_references(std::string_view(html).substr(start + 1, end - start - 1));
}

}  // namespace pelora::web_engine
