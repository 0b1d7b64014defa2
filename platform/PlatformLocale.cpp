// The separators of the date, the time and numbers, from the strings a locale
// gives; shared by every system's locale code.
#include <cstring>

#include "PlatformInternal.h"

namespace plat {

namespace detail {
namespace {

// One cp1250 separator byte from a UTF-8 text holding exactly one character
// that is neither a letter, a digit nor a control character.
bool OneSeparator(std::string_view utf8, char* out) {
  std::string cp;
  if (utf8.empty() || !Utf8ToCp1250Exact(utf8, &cp) || cp.size() != 1) return false;
  auto c = static_cast<unsigned char>(cp[0]);
  if (c < 0x20 || c == 0x7F || (c >= '0' && c <= '9') || Cp1250Upper(c) != Cp1250Lower(c)) return false;
  *out = cp[0];
  return true;
}

// The first literal character between the fields of a strftime format.
bool FormatSeparator(std::string_view fmt, char* out) {
  for (size_t i = 0; i < fmt.size();) {
    if (fmt[i] == '%') {
      ++i;
      while (i < fmt.size() && std::strchr("-_0^#EO", fmt[i])) ++i;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
      ++i;  // the conversion letter
      continue;
    }
    size_t len = 1;
    auto c = static_cast<unsigned char>(fmt[i]);
    if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c == ' ') {  // "%d. %m. %Y": the dot is the separator, not the space
      ++i;
      continue;
    }
    return OneSeparator(fmt.substr(i, len), out);
  }
  return false;
}

}  // namespace

Separators SeparatorsFrom(std::string_view dateFmt, std::string_view timeFmt, std::string_view radix,
                          std::string_view thousands) {
  Separators s;
  char c;
  if (FormatSeparator(dateFmt, &c)) s.date = c;
  if (FormatSeparator(timeFmt, &c)) s.time = c;
  if (OneSeparator(radix, &c)) s.decimal = c;
  if (OneSeparator(thousands, &c)) s.thousands = c;
  if (s.thousands == s.decimal) s.thousands = s.decimal == ' ' ? '.' : ' ';
  return s;
}

}  // namespace detail

}  // namespace plat
