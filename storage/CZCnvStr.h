// Czech collation for index keys. Strings are Windows-1250 bytes; the table
// makes accented letters sort with or next to their base letters, upper and
// lower case sort together, digits after letters, and the pair CH (any mix of
// cases) sorts as one letter between H and I. The byte order of the keys must
// match the index files Vexal writes, so the table is fixed byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Indexed by the Windows-1250 code of a character.
extern const unsigned char CzCollation[256];

// The collation key of s for a field of n characters: exactly n bytes written
// to out, padded with 0. Only the first min(n, len) characters of s are read,
// so a C at position n is translated alone even when an H follows beyond it
// (the field could not hold the H anyway). A CH pair gives one byte, so the
// output never outgrows the input.
void CzKey(const unsigned char* s, std::size_t len, std::size_t n, unsigned char* out);
std::string CzKey(std::string_view s, std::size_t n);
