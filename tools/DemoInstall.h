// "lumora-tool demo": writes a complete Vexal data directory through our own
// table layer, so that the viewer can be tried, tested and measured without a
// real Vexal installation: the access-rights table "Pristup", two agendas with
// their year folders and INI files, and in each agenda the stock tables
// "SkSezSkl", "SkSezSkp" and "SkSezZas". Optionally the program's own
// "UserSkl" gives the limited user configuration its warehouses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

struct TDemoOptions {
  std::string dir;     // data directory, code page 1250
  int cards = 400;     // stock cards of the first agenda
  int warehouses = 4;  // warehouses of the first agenda
  uint64_t seed = 1;
  std::string programDir;    // code page 1250; empty = no "UserSkl"
  uint8_t passwordSeed = 0;  // seed of the stored passwords (set by WriteDemo's caller)
  int pageBuffers = 0;       // engine page buffers; 0 = chosen by size
  // Not empty: the tables go to this catalogue of the SQL back end (the
  // table layer in mode 1, connected by the caller's settings), named by
  // their path ("Agenda_001_SkSezZas"); no folders, INI files or UserSkl.
  std::string sqlCatalogue;
};

// The SQL back end's name of a demo table: its path in the data directory
// ("Agenda.001/SkSezZas") with "." and "/" as "_", in the catalogue.
std::string DemoSqlTable(const std::string& catalogue, const std::string& path);

struct TDemoAgendaStats {
  std::string dir;
  int warehouses = 0, groups = 0, cards = 0, records = 0, deleted = 0, memos = 0;
};

struct TDemoStats {
  std::vector<TDemoAgendaStats> agendas;
  int userSkl = 0;
  bool programIniWritten = false;
  double seconds = 0;
};

// Writes the installation. False with a one-line message (UTF-8) on failure.
bool WriteDemo(const TDemoOptions& o, TDemoStats& stats, std::string& error);

// Definition procedures of the Vexal tables the demo writes ("UserSkl" is the
// program's own, DefineUserSkl).
void DefPristup();
void DefSkSezSkl();
void DefSkSezSkp();
void DefSkSezZas();

int DemoMain(int argc, char** argv);

}  // namespace tool
