// Scratch folders and Vexal data fixtures for the application tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform.h"
#include "TestFiles.h"

namespace apptest {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempDir : public testfiles::TempDir {
 public:
  TempDir() : testfiles::TempDir("lumora-app-") {}
};

inline std::string Cp(std::string_view utf8) { return plat::Utf8ToCp1250(utf8); }

using testfiles::ReadBytes;
using testfiles::WriteBytes;

// A Vexal data directory as Vexal lays it out, with the directory names as
// given (their case on disk may differ from the link's). INI texts are
// written in code page 1250 with CR LF, as Vexal writes them.
struct VexalData {
  fs::path root;
  std::string agendaOnDisk = "AGENDA.001";
  std::string rokOnDisk = "rok.001";
  std::string companyUtf8 = "Žluťoučký kůň s.r.o.";
  std::string yearUtf8 = "2024";

  fs::path agenda() const { return root / agendaOnDisk; }
  fs::path year() const { return agenda() / rokOnDisk; }

  void Build() const {
    fs::create_directories(year());
    WriteBytes(root / "pristup.dat", std::string(64, '\0'));
    WriteBytes(agenda() / "agenda.ini",
               Cp("[Ostatní]\r\nVerze=7\r\n\r\n[Údaje o firmě]\r\nIČO=12345678\r\nNázev-obchodní=" +
                  companyUtf8 + "\r\n"));
    WriteBytes(year() / "rok.ini", Cp("[Global]\r\nÚčetní rok=" + yearUtf8 + "\r\nOd=1.1.2024\r\n"));
  }
};

}  // namespace apptest
