// A helper station for the registration tests: registers through BFNetAcc, or
// holds raw locks on bytes of the registration file as Vexal's own stations
// (and its exclusive mode) do. One command per line on stdin, one answer line.
#include <iostream>
#include <sstream>
#include <string>

#include "BFNetAcc.h"
#include "Filer.h"
#include "Platform.h"

int main() {
  FilerInit(2, 10);
  plat::Handle raw = plat::kInvalidHandle;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string reply = "ok";
    if (cmd == "register") {
      std::string file;
      std::getline(in >> std::ws, file);
      NetSetFileName(file);
      int r = NetRegister();
      reply = "ok " + std::to_string(r) + " " + std::to_string(NetStationId());
    } else if (cmd == "unregister") {
      NetUnregister();
    } else if (cmd == "lockbytes" || cmd == "unlockbytes") {  // lockbytes A B FILE
      uint32_t a = 0, b = 0;
      std::string file;
      in >> a >> b;
      std::getline(in >> std::ws, file);
      if (raw == plat::kInvalidHandle) raw = plat::FileOpen(file, true, true);
      for (uint32_t n = a; n <= b && reply == "ok"; ++n) {
        bool ok = cmd == "lockbytes" ? plat::LockRegion(raw, n, 1) : plat::UnlockRegion(raw, n, 1);
        if (!ok) reply = "err " + std::to_string(plat::GetLastError());
      }
    } else if (cmd == "quit") {
      break;
    } else {
      reply = "err unknown";
    }
    std::cout << reply << std::endl;
  }
  NetUnregister();
  FilerDone();
  return 0;
}
