#include "CZCnvStr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "NumKey32.h"

namespace {

// Test texts are written in UTF-8 for reading; the units take code page 1250.
// Only ASCII and the letters below occur in them.
std::string Cp(std::string_view utf8) {
  static const struct {
    char32_t u;
    unsigned char c;
  } map[] = {
      {0xC1, 0xC1},  {0xE1, 0xE1},  {0xC2, 0xC2},  {0xE2, 0xE2},  {0x102, 0xC3}, {0x103, 0xE3},
      {0xC4, 0xC4},  {0xE4, 0xE4},  {0x104, 0xA5}, {0x105, 0xB9}, {0x10C, 0xC8}, {0x10D, 0xE8},
      {0x10E, 0xCF}, {0x10F, 0xEF}, {0x110, 0xD0}, {0x111, 0xF0}, {0xC9, 0xC9},  {0xE9, 0xE9},
      {0x118, 0xCA}, {0x119, 0xEA}, {0xCB, 0xCB},  {0xEB, 0xEB},  {0x11A, 0xCC}, {0x11B, 0xEC},
      {0xCD, 0xCD},  {0xED, 0xED},  {0xCE, 0xCE},  {0xEE, 0xEE},  {0x139, 0xC5}, {0x13A, 0xE5},
      {0x13D, 0xBC}, {0x13E, 0xBE}, {0x141, 0xA3}, {0x142, 0xB3}, {0x143, 0xD1}, {0x144, 0xF1},
      {0x147, 0xD2}, {0x148, 0xF2}, {0xD3, 0xD3},  {0xF3, 0xF3},  {0xD4, 0xD4},  {0xF4, 0xF4},
      {0x150, 0xD5}, {0x151, 0xF5}, {0xD6, 0xD6},  {0xF6, 0xF6},  {0x154, 0xC0}, {0x155, 0xE0},
      {0x158, 0xD8}, {0x159, 0xF8}, {0x15A, 0x8C}, {0x15B, 0x9C}, {0x15E, 0xAA}, {0x15F, 0xBA},
      {0xDF, 0xDF},  {0x160, 0x8A}, {0x161, 0x9A}, {0x164, 0x8D}, {0x165, 0x9D}, {0x162, 0xDE},
      {0x163, 0xFE}, {0xDA, 0xDA},  {0xFA, 0xFA},  {0x16E, 0xD9}, {0x16F, 0xF9}, {0xDC, 0xDC},
      {0xFC, 0xFC},  {0x170, 0xDB}, {0x171, 0xFB}, {0xDD, 0xDD},  {0xFD, 0xFD},  {0x17B, 0xAF},
      {0x17C, 0xBF}, {0x179, 0x8F}, {0x17A, 0x9F}, {0x17D, 0x8E}, {0x17E, 0x9E},
  };
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t u = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
    i += 2;
    const auto* hit = std::find_if(std::begin(map), std::end(map), [u](auto& m) { return m.u == u; });
    if (hit == std::end(map)) ADD_FAILURE() << "no code page 1250 byte for U+" << std::hex << static_cast<uint32_t>(u);
    out.push_back(hit == std::end(map) ? '?' : static_cast<char>(hit->c));
  }
  return out;
}

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

TEST(CZCnvStr, KeyExamples) {
  const struct {
    const char* text;
    std::size_t n;
    const char* hex;
  } cases[] = {
      {"chata", 5, "30 22 48 22 00"},
      {"Čas", 3, "28 22 43"},
      {"abc", 2, "22 23"},  // the third character is not read
      {"cc", 2, "24 24"},
      {"c", 1, "24"},
      // CH in any mix of cases is one byte
      {"CH", 2, "30 00"},
      {"cH", 2, "30 00"},
      {"Ch", 2, "30 00"},
      // only the first n characters are read: in a one-byte field Ch is C
      {"Ch", 1, "24"},
      {"chch", 4, "30 30 00 00"},
      {"cch", 3, "24 30 00"},
      {"hc", 2, "2F 24"},
      {"ca", 2, "24 22"},
      {"c h", 3, "24 20 2F"},
      {"", 3, "00 00 00"},
      {"abc", 0, ""},
      {"0 9", 3, "5A 20 63"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(CzKey(Cp(c.text), c.n)), c.hex) << c.text << "/" << c.n;
}

// The letter order as the collation promises it, upper and lower case alike.
TEST(CZCnvStr, LetterOrder) {
  const struct {
    const char* letters;
    unsigned char code;
  } groups[] = {
      {"AÁÂĂÄĄaáâăäą", 0x22}, {"Bb", 0x23}, {"Cc", 0x24}, {"Čč", 0x28}, {"Dd", 0x29},
      {"Ďď", 0x2A}, {"Đđ", 0x2B}, {"EÉĘËĚeéęëě", 0x2C}, {"Ff", 0x2D}, {"Gg", 0x2E},
      {"Hh", 0x2F}, {"IÍÎiíî", 0x31}, {"Jj", 0x32}, {"Kk", 0x33}, {"Ll", 0x34}, {"Ĺĺ", 0x35},
      {"Ľľ", 0x36}, {"Łł", 0x37}, {"Mm", 0x38}, {"Nn", 0x39}, {"Ńń", 0x3A}, {"Ňň", 0x3B},
      {"OÓÔŐÖoóôőö", 0x3C}, {"Pp", 0x3D}, {"Qq", 0x3E}, {"Rr", 0x3F}, {"Ŕŕ", 0x41},
      {"Řř", 0x42}, {"Ss", 0x43}, {"Śś", 0x44}, {"Şş", 0x45}, {"ß", 0x46}, {"Šš", 0x47},
      {"Tt", 0x48}, {"Ťť", 0x4A}, {"Ţţ", 0x4B}, {"Uu", 0x4C}, {"Úú", 0x4E}, {"Ůů", 0x4F},
      {"Üü", 0x50}, {"Űű", 0x51}, {"Vv", 0x52}, {"Ww", 0x53}, {"Xx", 0x54}, {"YÝyý", 0x55},
      {"Zz", 0x56}, {"Żż", 0x57}, {"Źź", 0x58}, {"Žž", 0x59}, {" ", 0x20},
  };
  for (const auto& g : groups) {
    for (unsigned char c : Cp(g.letters)) EXPECT_EQ(CzCollation[c], g.code) << g.letters << " byte " << int(c);
  }
  for (int d = 0; d <= 9; ++d) EXPECT_EQ(CzCollation['0' + d], 0x5A + d);
}

TEST(CZCnvStr, CzechWordsSortAsInADictionary) {
  // Expected order; neighbours in braces compare equal.
  const std::vector<std::vector<const char*>> expected = {
      {"abeceda"}, {"Abel", "ábel", "ABEL"}, {"Adam"}, {"cesta"}, {"cibule"}, {"čaj"},
      {"čokoláda"}, {"dům"}, {"ďábel"}, {"Hrad"}, {"hudba"}, {"Chata", "chata"}, {"Chleba"},
      {"CHRÁM"}, {"Ivan"}, {"jablko"}, {"rak"}, {"řeka"}, {"sova"}, {"šála"}, {"tráva"},
      {"ťukat"}, {"zebra"}, {"žába"}, {"007"}, {"1"},
  };
  constexpr std::size_t n = 10;
  std::vector<std::pair<std::string, std::size_t>> shuffled;  // key, group
  for (std::size_t g = 0; g < expected.size(); ++g)
    for (const char* w : expected[g]) shuffled.emplace_back(CzKey(Cp(w), n), g);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  std::stable_sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) {
    return CompareBytes(a.first.data(), b.first.data(), n) < 0;
  });
  for (std::size_t i = 1; i < shuffled.size(); ++i) {
    const auto& [ka, ga] = shuffled[i - 1];
    const auto& [kb, gb] = shuffled[i];
    EXPECT_LE(ga, gb) << expected[ga][0] << " sorted before " << expected[gb][0];
    EXPECT_EQ(ka == kb, ga == gb) << expected[ga][0] << " / " << expected[gb][0];
  }
}

// The key is always n bytes: the collated characters, then zero padding, and
// never more bytes than characters read.
TEST(CZCnvStr, KeyShapeOnArbitraryBytes) {
  std::mt19937 rng(11);
  for (int i = 0; i < 5000; ++i) {
    std::string s(rng() % 40, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? "cChH"[rng() % 4] : rng());
    const std::size_t n = 1 + rng() % 30;
    const std::string key = CzKey(s, n);
    ASSERT_EQ(key.size(), n);
    const std::size_t used = key.find('\0') == std::string::npos ? n : key.find('\0');
    EXPECT_LE(used, std::min(n, s.size()));
    EXPECT_EQ(key.find_first_not_of('\0', used), std::string::npos);
    // Characters beyond n never matter.
    EXPECT_EQ(key, CzKey(s.substr(0, n), n));
  }
}

}  // namespace
