// Network user registration: claims one of Vexal's 50 network positions for
// as long as the program runs, through byte-range locks on the shared
// registration file "net.acc", and keeps the station's line in Vexal's
// network users list "netacc.ini".
//
// Names and INI texts are code page 1250 bytes, as Vexal keeps them.
#pragma once

#include <cstdint>
#include <string>

// Results of NetRegister.
enum : int {
  kNetRegistered = 0,      // registered, or single-user (nothing to register)
  kNetNoFreePosition = 1,  // all 50 positions are taken
  kNetExclusive = 2,       // Vexal is in exclusive mode
  kNetFailed = -1,         // the registration file could not be created or opened,
                           // or its bytes cannot be locked at all
};

constexpr int kNetPositions = 50;

// The registration file; "NET.ACC" until set. Cut to 255 characters.
void NetSetFileName(const std::string& name);
const std::string& NetFileName();

// Claims the first free position. Needs the engine initialised: in
// single-user mode it returns 0 without touching any file.
int NetRegister();
// Releases the position (closes the registration file).
void NetUnregister();
// The position held, 0 in single-user mode or when not registered.
uint16_t NetStationId();

// The message (UTF-8) shown when the program cannot start for a result r != 0.
std::string NetRegisterMessage(int r);

// ---- the application's steps ----------------------------------------------

// Registers the station for the data directory dataDir (trailing separator
// optional): the registration file is dataDir + "net.acc". Returns the
// NetRegister result and sets netPosition to the station id on success, to
// -1 otherwise.
int NetRegisterStation(const std::string& dataDir, int* netPosition);
// Releases the registration when netPosition is not -1, and sets it to -1.
void NetReleaseStation(int* netPosition);
// In dataDir "netacc.ini", section "Users on net": key netPosition := the
// user's name + " (Prohlížení stavů zásob)". Nothing when netPosition is -1.
bool NetWriteUserEntry(const std::string& dataDir, int netPosition, const std::string& userName);
// The same key := empty text. Nothing when netPosition is -1.
bool NetClearUserEntry(const std::string& dataDir, int netPosition);
