#pragma once
// The graphic's text as the encoder writes it back: a list of tEXt entries.

#include <string>
#include <string_view>
#include <vector>

struct TPNGTextEntry {
  std::string Keyword;
  std::string Text;
  friend bool operator==(const TPNGTextEntry&, const TPNGTextEntry&) = default;
};

// Splits the text that a load collected ("$#" keyword CR LF text, entry after entry) into tEXt entries.
// A text of fewer than 2 characters gives none; a text that does not start with "$#" is one entry with
// the keyword "Comment". In an entry's text "$" escapes the next character ("$#" starts the next
// entry); a "$" that ends the whole text stands for itself. Entries with an empty text are left out.
// A keyword that is empty, longer than 79 characters, or cut off by the end of the text ends the list.
std::vector<TPNGTextEntry> PNGTextEntriesOf(std::string_view text);
