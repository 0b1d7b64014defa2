// Registration through byte-range locks on "net.acc": byte 0 locked means
// Vexal runs in exclusive mode, byte n locked means position n is taken. The
// file's contents are never read; the lock on our byte lives as long as our
// handle stays open.
#include "BFNetAcc.h"

#include <chrono>
#include <memory>
#include <random>

#include "Filer.h"
#include "Platform.h"

namespace {

std::string gFileName = "NET.ACC";

struct TNetState {
  TFilerFile file;
  uint16_t position = 0;
};
std::unique_ptr<TNetState> gState;

// Seeded from the clock once per registration, as the retry delay only has
// to differ between stations that start together.
uint32_t RandomDelay() {
  std::minstd_rand rng(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                             std::chrono::system_clock::now().time_since_epoch().count()));
  return static_cast<uint32_t>(rng() % 100);
}

void CloseState() {
  if (gState && gState->file.handle != plat::kInvalidHandle) FlClose(gState->file);
  gState.reset();
}

std::string JoinDir(const std::string& dir, const char* name) {
  std::string s = dir;
  if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
  return s + name;
}

}  // namespace

void NetSetFileName(const std::string& name) { gFileName = name.substr(0, 255); }

const std::string& NetFileName() { return gFileName; }

int NetRegister() {
  FilerReset();
  if (FilerNetMode() == 0) return kNetRegistered;
  // A second registration gives up the first one rather than leaking its
  // handle and holding two positions.
  CloseState();
  FilerReset();
  gState = std::make_unique<TNetState>();
  TFilerFile& f = gState->file;
  FlAssign(f, gFileName);

  if (!FlExists(gFileName)) {
    FilerReset();  // FlExists leaves the "not found" it met
    FlCreate(f);
    if (FilerOk) {
      const uint8_t zeros[kNetPositions + 1] = {};
      FlWrite(f, zeros, sizeof zeros);
    }
    if (f.handle != plat::kInvalidHandle) {
      bool wasOk = FilerOk;
      FlClose(f);
      FilerOk = FilerOk && wasOk;
    }
    if (!FilerOk) {
      gState.reset();
      return kNetFailed;
    }
  }

  FlOpen(f, /*shared=*/true, /*readOnly=*/true);
  if (!FilerOk) {
    CloseState();
    return kNetFailed;
  }

  // Exclusive mode: byte 0 stays locked by the station that holds it. A lock
  // refused for another reason (no right to lock, a broken share) is a failed
  // registration, not Vexal's exclusive mode.
  if (!FilerLockRegion(0, 1, f.handle, RandomDelay(), 1000)) {
    const bool held = FilerOsError == plat::kErrLockViolation;
    CloseState();
    return held ? kNetExclusive : kNetFailed;
  }
  FilerUnlockRegion(0, 1, f.handle);

  uint16_t pos = 0;
  for (uint16_t n = 1; n <= kNetPositions; ++n) {
    if (FilerLockRegion(n, 1, f.handle, 0, 0)) {
      pos = n;
      break;
    }
  }
  if (pos == 0) {
    const bool held = FilerOsError == plat::kErrLockViolation;
    CloseState();
    return held ? kNetNoFreePosition : kNetFailed;
  }
  // The failed attempts on taken positions recorded their OS error without
  // failing the operation; only a real failure (an unlock of byte 0 that did
  // not work) counts here.
  if (!FilerOk) {
    CloseState();
    return kNetFailed;
  }
  gState->position = pos;
  return kNetRegistered;
}

void NetUnregister() {
  FilerReset();
  if (FilerNetMode() != 0) CloseState();
  FilerReset();
}

uint16_t NetStationId() {
  if (FilerNetMode() == 0 || !gState) return 0;
  return gState->position;
}

std::string NetRegisterMessage(int r) {
  switch (r) {
    case kNetFailed:
      return "Program nelze spustit. Selhal pokus o registraci programu v síťovém provozu Vexal!";
    case kNetNoFreePosition:
      return "Program nelze spustit. Není volná pozice pro registraci programu v síťovém provozu Vexal!";
    case kNetExclusive: return "Program nelze spustit. Vexal je nyní v režimu jedinečného přístupu!";
    default:
      return "Program nelze spustit. Došlo k neznámé chybě při registraci programu v síťovém provozu Vexal!";
  }
}

int NetRegisterStation(const std::string& dataDir, int* netPosition) {
  *netPosition = -1;
  NetSetFileName(JoinDir(dataDir, "net.acc"));
  int r = NetRegister();
  if (r == kNetRegistered) *netPosition = NetStationId();
  return r;
}

void NetReleaseStation(int* netPosition) {
  if (*netPosition != -1) NetUnregister();
  *netPosition = -1;
}

bool NetWriteUserEntry(const std::string& dataDir, int netPosition, const std::string& userName) {
  if (netPosition == -1) return true;
  return plat::IniWrite(JoinDir(dataDir, "netacc.ini"), "Users on net", std::to_string(netPosition),
                        userName + plat::Utf8ToCp1250(" (Prohlížení stavů zásob)"));
}

bool NetClearUserEntry(const std::string& dataDir, int netPosition) {
  if (netPosition == -1) return true;
  return plat::IniWrite(JoinDir(dataDir, "netacc.ini"), "Users on net", std::to_string(netPosition),
                        std::string_view());
}
