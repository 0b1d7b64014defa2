// Code page 1250 (Windows Central European) <-> UTF-8, and cp1250 case.
// The five bytes cp1250 leaves undefined (0x81 0x83 0x88 0x90 0x98) map to the
// C1 control characters of the same value, as Windows does, so every byte
// survives a round trip.
#include <algorithm>
#include <array>
#include <utility>

#include "PlatformInternal.h"

namespace plat {
namespace {

constexpr std::array<uint16_t, 128> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Lower-case byte -> upper-case byte above 0x7F (the Unicode case pairs that
// both lie in cp1250; ß and µ have no upper case here).
constexpr std::pair<uint8_t, uint8_t> kUpperPairs[] = {
    {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0x9F, 0x8F},
    {0xB3, 0xA3}, {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBE, 0xBC}, {0xBF, 0xAF},
};

struct Tables {
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  std::array<std::pair<uint16_t, uint8_t>, 128> reverse{};  // sorted by code point

  Tables() {
    for (int i = 0; i < 256; ++i) upper[i] = lower[i] = static_cast<uint8_t>(i);
    auto pair = [&](int lo, int up) {
      upper[lo] = static_cast<uint8_t>(up);
      lower[up] = static_cast<uint8_t>(lo);
    };
    for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
    for (auto [lo, up] : kUpperPairs) pair(lo, up);
    for (int c = 0xE0; c <= 0xFE; ++c)
      if (c != 0xF7) pair(c, c - 32);  // 0xF7 ÷ vs 0xD7 ×
    for (int i = 0; i < 128; ++i) reverse[i] = {kHigh[i], static_cast<uint8_t>(0x80 + i)};
    std::sort(reverse.begin(), reverse.end());
  }
};

const Tables& T() {
  static const Tables t;
  return t;
}

void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 character at s[i]; returns its length, or 0 for an
// invalid sequence (overlong, surrogate, beyond U+10FFFF, cut short).
size_t GetUtf8(std::string_view s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  uint32_t v, min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

int ToCp1250(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  const auto& r = T().reverse;
  auto it = std::lower_bound(r.begin(), r.end(), std::pair<uint16_t, uint8_t>{0, 0},
                             [cp](const auto& a, const auto&) { return a.first < cp; });
  if (it != r.end() && it->first == cp) return it->second;
  return -1;
}

// From byte `ascii` on, the bytes before it being ASCII.
std::string Utf8ToCp1250Rest(std::string_view s, size_t ascii, char repl) {
  std::string out;
  out.reserve(s.size());
  out.append(s.data(), ascii);
  for (size_t i = ascii; i < s.size();) {
    uint32_t cp = 0;
    size_t len = GetUtf8(s, i, &cp);
    if (len == 0) {  // a broken byte stands for one unknown character
      out += repl;
      ++i;
      continue;
    }
    int b = ToCp1250(cp);
    out += b >= 0 ? static_cast<char>(b) : repl;
    i += len;
  }
  return out;
}

}  // namespace

std::string Cp1250ToUtf8(std::string_view s) {
  // Mostly ASCII (file names): copied as a whole up to the first other byte.
  size_t ascii = 0;
  while (ascii < s.size() && static_cast<uint8_t>(s[ascii]) < 0x80) ++ascii;
  if (ascii == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  out.append(s.data(), ascii);
  for (char ch : s.substr(ascii)) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x80) out += ch;
    else PutUtf8(out, kHigh[c - 0x80]);
  }
  return out;
}

std::string Utf8ToCp1250(std::string_view s, char repl) {
  // ASCII is the same in both: copied as a whole up to the first other byte.
  size_t ascii = 0;
  while (ascii < s.size() && static_cast<uint8_t>(s[ascii]) < 0x80) ++ascii;
  if (ascii == s.size()) return std::string(s);
  return Utf8ToCp1250Rest(s, ascii, repl);
}

unsigned char Cp1250Upper(unsigned char c) { return T().upper[c]; }
unsigned char Cp1250Lower(unsigned char c) { return T().lower[c]; }

std::string Cp1250UpperStr(std::string_view s) {
  const auto& up = T().upper;
  std::string out(s);
  for (char& c : out) c = static_cast<char>(up[static_cast<uint8_t>(c)]);
  return out;
}

bool Cp1250EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto& up = T().upper;
  for (size_t i = 0; i < a.size(); ++i)
    if (up[static_cast<uint8_t>(a[i])] != up[static_cast<uint8_t>(b[i])]) return false;
  return true;
}

namespace detail {

bool Utf8ToCp1250Exact(std::string_view s, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t len = GetUtf8(s, i, &cp);
    if (len == 0) return false;
    int b = ToCp1250(cp);
    if (b < 0) return false;
    *out += static_cast<char>(b);
    i += len;
  }
  return true;
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  const auto& up = T().upper;
  auto eq = [&](char a, char b) { return up[static_cast<uint8_t>(a)] == up[static_cast<uint8_t>(b)]; };
  // Greedy match with one backtrack point: linear in practice, never exponential.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || eq(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      break;
    }
  }
  if (n == name.size()) {
    while (p < pattern.size() && pattern[p] == '*') ++p;
    if (p == pattern.size()) return true;
  }
  // "AGENDA.*" also finds "AGENDA", as FindFirstFile does.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
    return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

}  // namespace detail
}  // namespace plat
