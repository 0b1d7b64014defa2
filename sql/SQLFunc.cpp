#include "SQLFunc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "PREVDtTm.h"

namespace {

// Accented letters and what they become, position for position.
constexpr std::string_view kAccented =
    "\xC8\xFC\xE9\xEF\xE4\xCF\x8D\xE8\xEC\xCC\xC5\xCD\xBE\xE5\xC4\xC1\xC9\x9E\x8E\xF4\xF6\xD3\xF9"
    "\xDA\xFD\xD6\xDC\x8A\xBC\xDD\xD8\x9D\xE1\xED\xF3\xFA\xF2\xD2\xD9\xD4\x9A\xF8\xE0\xC0\xA7";
constexpr std::string_view kPlain = "CuedaDTceELIllAAEzZooOuUyOUSLYRtaiounNUOsrrR\xA7";
static_assert(kAccented.size() == kPlain.size());

template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// General format, 15 significant digits, "." and an exponent without "+" or
// leading zeros (1E15, 1E-5), as the server reads numbers.
std::string GeneralNumber(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15LG", v);
  std::string s = buf;
  const size_t e = s.find('E');
  if (e == std::string::npos) return s;
  std::string exp = s.substr(e + 1);
  std::string sign;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') sign = "-";
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return s.substr(0, e + 1) + sign + exp;
}

}  // namespace

std::string NormalizeColumnName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == ' ' || c == '.' || c == '/' || c == ':' || c == '\\') {
      c = '_';
      continue;
    }
    const size_t at = kAccented.find(c);
    if (at != std::string_view::npos) c = kPlain[at];
  }
  return out;
}

std::string ValueLiteral(const uint8_t* f, char type) {
  switch (type) {
    case 'B': return f[0] != 0 ? "1" : "0";
    case 'C': {
      std::string s = "'";
      for (uint8_t i = 0; i < f[0]; ++i) {
        const char c = static_cast<char>(f[1 + i]);
        s += c;
        if (c == '\'') s += '\'';
      }
      return s + "'";
    }
    case 'D': {
      const TDate d = DecodeDate(Get<uint16_t>(f));
      if (d.day == 0 || d.month == 0) return "'01.01.1900'";
      return "'" + std::to_string(d.month) + "-" + std::to_string(d.day) + "-" + std::to_string(d.year) + "'";
    }
    case 'E': {
      long double v = 0;
      std::memcpy(&v, f, 10);
      return GeneralNumber(v);
    }
    case 'R': return GeneralNumber(Get<double>(f));
    case 'I': return std::to_string(Get<int16_t>(f));
    case 'L': return std::to_string(Get<int32_t>(f));
    case 'V': return std::to_string(f[0]);
    case 'W': return std::to_string(Get<uint16_t>(f));
    case 'T': {
      const uint16_t minutes = Get<uint16_t>(f);
      const int h = minutes / 60, m = minutes % 60;
      if (h == 0 && m == 0) return "'01.01.1900 00:00:00.000'";
      return "'01.01.1900 " + std::to_string(h) + ":" + std::to_string(m) + ":0'";
    }
    default: return {};
  }
}
