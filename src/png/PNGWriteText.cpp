/*
 * Cuts the loaded text into keyword and text pairs in one forward pass: a single position moves
 * through the string, and each turn of the outer loop reads a keyword, then its text.
 */
#include "png/PNGWriteText.h"

namespace {
constexpr std::size_t kMaxKeyword = 79;
constexpr const char* kCommentKeyword = "Comment";
}  // namespace

std::vector<TPNGTextEntry> PNGTextEntriesOf(std::string_view text)
{
  std::vector<TPNGTextEntry> entries;
  if (text.size() < 2)
    return entries;
  if (!text.starts_with("$#")) {
    entries.push_back({kCommentKeyword, std::string(text)});
    return entries;
  }

  std::size_t pos = 2;  // behind the "$#" of the current entry
  while (true) {
    TPNGTextEntry entry;
    // The keyword runs up to the first CR LF; a CR without LF is dropped from it.
    bool ended = false;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '\r') {
        if (pos + 1 < text.size() && text[pos + 1] == '\n') {
          pos += 2;
          ended = true;
          break;
        }
        ++pos;
        continue;
      }
      entry.Keyword.push_back(c);
      ++pos;
    }
    // Returns the entries finished so far; the size counts the keyword without its dropped CRs.
    if (!ended || entry.Keyword.empty() || entry.Keyword.size() > kMaxKeyword)
      return entries;

    bool another = false;
    while (pos < text.size()) {
      const char c = text[pos];
      if (c != '$') {
        entry.Text.push_back(c);
        ++pos;
        continue;
      }
      // Must come before the tests below, which read the character at pos + 1.
      if (pos + 1 == text.size()) {  // a final "$" stands for itself
        entry.Text.push_back('$');
        ++pos;
        break;
      }
      if (text[pos + 1] == '#') {
        pos += 2;
        another = true;
        break;
      }
      // The pair is consumed whole, so "$$#" yields "$" and then a plain "#", not a new entry.
      entry.Text.push_back(text[pos + 1]);
      pos += 2;
    }
    // An empty text skips only this entry; the loop still goes on to the next.
    if (!entry.Text.empty())
      entries.push_back(std::move(entry));
    if (!another)
      return entries;
  }
}
