// A quick reader for the one table of a profile that can hold many thousand keys,
// [attributes.values], when every line of it has the plain form that most files use:
//
//   Name = "printable ASCII text"     (a bare key and a basic string without escapes)
//   Name = [1, 0x2A, 255]             (a list of bytes, decimal or hexadecimal)
//   # a comment, or a blank line
//
// It reads those entries directly and blanks their lines, so that the TOML parser builds
// no node for them and still counts every other line where it stands. Anything it does not
// fully understand leaves the file to the TOML parser alone, which stays the reader of
// record: the caller must also check that the rest of the file does not touch the table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct PlainAttributeValues {
  std::string rest; // the file's text with the table's entry lines blanked
  // Values as the attribute services store them (strings in UTF-16 with their NUL).
  std::map<std::u16string, std::vector<std::uint8_t>> values;
};

// The table's entries and the rest of the text, or none when the text has no
// [attributes.values] table or one with a line (or a duplicate key) of another form.
std::optional<PlainAttributeValues> ReadPlainAttributeValues(std::string_view text);

} // namespace sim
