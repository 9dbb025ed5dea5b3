/*
 * Scans the raw text once and throws when a dotted run grows past the bound, so it has to run
 * before the TOML parser does. Quoted strings are passed over whole, which keeps the dots inside
 * them out of the count.
 */
#include "sim/profile/KeyDepth.h"

#include "sim/profile/ProfileTable.h"

namespace sim {

namespace {

bool NameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The end of the string that opens at text[at] (a quote), or text.size().
std::size_t StringEnd(std::string_view text, std::size_t at) {
  const char quote = text[at];
  // An empty string "" is not followed by a third quote, so it closes at its second character.
  const bool multiline = text.substr(at, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
  const std::string_view close = multiline ? text.substr(at, 3) : text.substr(at, 1);
  for (std::size_t i = at + close.size(); i < text.size(); i++) {
    if (quote == '"' && text[i] == '\\') {
      i++; // an escaped character
    } else if (text.substr(i, close.size()) == close) {
      return i + close.size();
    } else if (!multiline && text[i] == '\n') {
      // The newline is left unread for the caller, which counts it and ends the run there.
      return i; // an unterminated string: the library reports it
    }
  }
  return text.size();
}

} // namespace

void CheckKeyDepth(std::string_view text, const std::string& file) {
  std::size_t line = 1;
  std::size_t parts = 0; // of the run being read
  bool afterDot = false; // the run's last part ended in a dot
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = StringEnd(text, i);
      for (std::size_t j = i; j < end; j++) {
        line += text[j] == '\n' ? 1 : 0;
      }
      // A name adds a part only when it starts a run or follows a dot: a . "b.c" makes two, a b
      // stays at one.
      parts += afterDot || parts == 0 ? 1 : 0;
      afterDot = false;
      i = end;
    } else if (NameCharacter(c)) {
      while (i < text.size() && NameCharacter(text[i])) {
        i++;
      }
      parts += afterDot || parts == 0 ? 1 : 0;
      afterDot = false;
    } else if (c == '.') {
      afterDot = true;
      i++;
    } else if (c == ' ' || c == '\t') {
      i++;
    } else {
      if (c == '#') {
        while (i < text.size() && text[i] != '\n') {
          i++;
        }
        // Stops on the newline, not past it, so that the next pass counts the line and resets the
        // run.
        continue;
      }
      line += c == '\n' ? 1 : 0;
      parts = 0;
      afterDot = false;
      i++;
    }
    if (parts > kMaxKeyParts) {
      throw ProfileError(file + ":" + std::to_string(line) + ": a key of more than " +
                         std::to_string(kMaxKeyParts) +
                         " dotted parts (no profile key has more "
                         "than four)");
    }
  }
}

} // namespace sim
