// The stand-in SQL Server of the SQL tests: standin/standin.py started as a
// child process on a free port of 127.0.0.1, stopped with the test. Sets the
// ODBC environment of the test process so unixODBC finds FreeTDS through our
// own odbcinst.ini and FreeTDS reads an empty configuration of our own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StandInProcess.h"
#include "StationProcess.h"
#include "TestFiles.h"

namespace sqltest {

inline bool DriverInstalled() { return std::string(LUMORA_TDSODBC).size() > 0; }

class StandIn {
 public:
  // extra: further arguments (--user/--password).
  explicit StandIn(const std::vector<std::string>& extra = {}) : dir_("lsq") {
    log_ = (dir_.path() / "standin.log").string();
    port_ = StartStandIn(proc_, extra, {"LUMORA_SQLSTANDIN_LOG=" + log_});
  }
  ~StandIn() { proc_.Stop(); }

  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  std::string Server() const { return "127.0.0.1," + std::to_string(port_); }
  const testfiles::TempDir& Dir() const { return dir_; }

  // Every line of the log of batches and procedure calls so far.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream f(log_);
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }
  void ClearLog() const { std::ofstream(log_, std::ios::trunc); }

 private:
  testfiles::TempDir dir_;
  teststation::StationProcess proc_;
  std::string log_;
  int port_ = 0;
};

}  // namespace sqltest
