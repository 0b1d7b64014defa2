/*
 * Checks CzKey, which turns the first n characters of a text into exactly n key bytes through the
 * CzCollation table, with CH in any mix of cases as the single byte 0x30 and zero bytes padding
 * the rest. Fixed examples pin exact keys, and the table itself is checked letter by letter.
 * Shuffled Czech words must sort back into dictionary order when compared with CompareBytes, and
 * random byte strings check the key's shape. The tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "CZCnvStr.h"
#include "NumKey32.h"
#include "TestText.h"

namespace {

using testtext::Cp;
using testtext::Hex;

// A c and h pair read within n becomes one byte, so the key is padded: chata gives 30 22 48 22 and
// one 00, while a space between c and h keeps them apart.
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
  // CH's 0x30 lies between H (0x2F) and I (0x31), so ch words sort after every h word, as Chata
  // after hudba below.
  const struct {
    const char* letters;
    unsigned char code;
  } groups[] = {
      {"AÁÂĂÄĄaáâăäą", 0x22}, {"Bb", 0x23},     {"Cc", 0x24},         {"Čč", 0x28}, {"Dd", 0x29},
      {"Ďď", 0x2A},           {"Đđ", 0x2B},     {"EÉĘËĚeéęëě", 0x2C}, {"Ff", 0x2D}, {"Gg", 0x2E},
      {"Hh", 0x2F},           {"IÍÎiíî", 0x31}, {"Jj", 0x32},         {"Kk", 0x33}, {"Ll", 0x34},
      {"Ĺĺ", 0x35},           {"Ľľ", 0x36},     {"Łł", 0x37},         {"Mm", 0x38}, {"Nn", 0x39},
      {"Ńń", 0x3A},           {"Ňň", 0x3B},     {"OÓÔŐÖoóôőö", 0x3C}, {"Pp", 0x3D}, {"Qq", 0x3E},
      {"Rr", 0x3F},           {"Ŕŕ", 0x41},     {"Řř", 0x42},         {"Ss", 0x43}, {"Śś", 0x44},
      {"Şş", 0x45},           {"ß", 0x46},      {"Šš", 0x47},         {"Tt", 0x48}, {"Ťť", 0x4A},
      {"Ţţ", 0x4B},           {"Uu", 0x4C},     {"Úú", 0x4E},         {"Ůů", 0x4F}, {"Üü", 0x50},
      {"Űű", 0x51},           {"Vv", 0x52},     {"Ww", 0x53},         {"Xx", 0x54}, {"YÝyý", 0x55},
      {"Zz", 0x56},           {"Żż", 0x57},     {"Źź", 0x58},         {"Žž", 0x59}, {" ", 0x20},
  };
  for (const auto& g : groups) {
    for (unsigned char c : Cp(g.letters))
      EXPECT_EQ(CzCollation[c], g.code) << g.letters << " byte " << int(c);
  }
  // Digits 0 to 9 map to 0x5A to 0x63, after Ž at 0x59, so numbers sort after every letter.
  for (int d = 0; d <= 9; ++d) EXPECT_EQ(CzCollation['0' + d], 0x5A + d);
}

TEST(CZCnvStr, CzechWordsSortAsInADictionary) {
  // Expected order; neighbours in braces compare equal.
  const std::vector<std::vector<const char*>> expected = {
      {"abeceda"},  {"Abel", "ábel", "ABEL"},
      {"Adam"},     {"cesta"},
      {"cibule"},   {"čaj"},
      {"čokoláda"}, {"dům"},
      {"ďábel"},    {"Hrad"},
      {"hudba"},    {"Chata", "chata"},
      {"Chleba"},   {"CHRÁM"},
      {"Ivan"},     {"jablko"},
      {"rak"},      {"řeka"},
      {"sova"},     {"šála"},
      {"tráva"},    {"ťukat"},
      {"zebra"},    {"žába"},
      {"007"},      {"1"},
  };
  // Every word is at most 10 characters, so each whole word takes part in its key.
  constexpr std::size_t n = 10;
  std::vector<std::pair<std::string, std::size_t>> shuffled;  // key, group
  for (std::size_t g = 0; g < expected.size(); ++g)
    for (const char* w : expected[g]) shuffled.emplace_back(CzKey(Cp(w), n), g);
  // A fixed seed makes the shuffle reproducible; the stable sort must then restore group order
  // from the keys alone.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  std::stable_sort(shuffled.begin(), shuffled.end(), [](const auto& a, const auto& b) {
    return CompareBytes(a.first.data(), b.first.data(), n) < 0;
  });
  for (std::size_t i = 1; i < shuffled.size(); ++i) {
    const auto& [ka, ga] = shuffled[i - 1];
    const auto& [kb, gb] = shuffled[i];
    EXPECT_LE(ga, gb) << expected[ga][0] << " sorted before " << expected[gb][0];
    // Keys match exactly when words share a group: Abel, ábel and ABEL collapse to one key, as do
    // Chata and chata.
    EXPECT_EQ(ka == kb, ga == gb) << expected[ga][0] << " / " << expected[gb][0];
  }
}

// The key is always n bytes: the collated characters, then zero padding, and
// never more bytes than characters read.
TEST(CZCnvStr, KeyShapeOnArbitraryBytes) {
  std::mt19937 rng(11);
  for (int i = 0; i < 5000; ++i) {
    std::string s(rng() % 40, '\0');
    // One character in four is drawn from c, C, h and H, so CH pairs come up often.
    for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? "cChH"[rng() % 4] : rng());
    const std::size_t n = 1 + rng() % 30;
    const std::string key = CzKey(s, n);
    ASSERT_EQ(key.size(), n);
    const std::size_t used = key.find('\0') == std::string::npos ? n : key.find('\0');
    // A CH pair yields one byte for two characters, so the bytes used never exceed the characters
    // read or n.
    EXPECT_LE(used, std::min(n, s.size()));
    EXPECT_EQ(key.find_first_not_of('\0', used), std::string::npos);
    // Characters beyond n never matter.
    EXPECT_EQ(key, CzKey(s.substr(0, n), n));
  }
}

}  // namespace
