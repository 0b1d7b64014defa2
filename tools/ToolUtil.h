// Helpers shared by the lumora-tool commands: argument handling, the one-line
// error report, engine error texts and JSON/CSV value forms.
//
// Names given on the command line arrive in UTF-8 and are turned into code
// page 1250 here, the form every engine and table-layer name has; everything
// printed is UTF-8.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

// ---- Command line -------------------------------------------------------------------

// The arguments after the command word, split into positional words and
// "--name VALUE" / "--name=VALUE" options. Every option takes a value.
struct TArgs {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> options;
  std::string error;  // set when an option lacks its value

  static TArgs Parse(int argc, char** argv, int first);
  // The option's value (last one wins), nullopt when absent.
  std::optional<std::string> Opt(std::string_view name) const;
  // Names of options not in the list (for the "unknown option" message).
  std::vector<std::string> Unknown(std::initializer_list<std::string_view> known) const;
};

// What is wrong with a command's arguments: a missing option value, an
// unknown option, too few or too many words (each named `wordName`), an
// empty word, a word code page 1250 cannot hold; empty when they are right.
std::string ArgsProblem(const TArgs& a, size_t words, std::initializer_list<std::string_view> known,
                        std::string_view wordName);
// "lumora-tool: PROBLEM" and the command's usage line on stderr; returns 2.
int UsageError(std::string_view command, std::string_view problem);
// The usage text of a command ("" for an unknown one).
std::string CommandUsage(std::string_view command);
// Code page 1250 holds this UTF-8 text (a name the engine can take).
bool Cp1250Holds(std::string_view utf8);

// Whole decimal number in [lo, hi]; nullopt otherwise.
std::optional<int64_t> ParseInt(std::string_view s, int64_t lo, int64_t hi);

// ---- Names and text -----------------------------------------------------------------

std::string ToCp(std::string_view utf8);  // UTF-8 -> code page 1250
std::string ToUtf8(std::string_view cp);  // code page 1250 -> UTF-8

// A table argument (UTF-8 path without extension, any letter case) as the
// code page 1250 name the table layer takes, in the letter case of the
// files on disk when they exist.
std::string TableName(std::string_view utf8Arg);
// Pads UTF-8 text to a width counted in characters (on the left when right).
std::string Pad(std::string_view utf8, size_t width, bool right = false);

// The file of a table name with the given extension ("DAT", "DIX", "MDT", ...).
std::string TableFile(std::string_view cpName, std::string_view ext);

// What is wrong with a path that should be a table's file, seen without
// opening it (a FIFO would block an open): "is a directory, not a file",
// "is not a regular file (a FIFO, device or socket)"; empty when it is a
// regular file or absent.
std::string FileKindProblem(std::string_view cpFile);
// Why this user may not read (or write) an existing file, or create a missing
// one in its folder: "permission denied ..." text, empty when allowed.
std::string AccessProblem(std::string_view cpFile, bool write);

// ---- Errors --------------------------------------------------------------------------

// Short English description of an engine or table-layer code; osError refines
// the OS-level ones (32: in use by another program).
std::string EngineErrorText(int32_t code, uint32_t osError = 0);

// Prints "lumora-tool: FILE: TEXT (engine error CODE[, OS error N])" on stderr.
// file is a code page 1250 name; text empty = EngineErrorText(code, os).
// hint follows the code ("; 'lumora-tool repair T' repairs it").
void ReportEngineError(std::string_view cpFile, int32_t code, uint32_t osError, std::string_view text = {},
                       std::string_view hint = {});
// Prints "lumora-tool: MESSAGE" on stderr.
void ReportError(std::string_view message);

// ---- Output ---------------------------------------------------------------------------

// Writes to standard output. False once any write has failed (a full disk,
// a closed pipe): the command stops and exits 1.
bool Out(std::string_view s);
// Flushes standard output; false with a message on stderr when something
// written to it was lost.
bool FinishOutput();

// ---- Value forms ---------------------------------------------------------------------

// JSON string literal (with quotes) of UTF-8 text; control characters escaped.
std::string JsonString(std::string_view utf8);
// Shortest text that reads back as the same double; nullopt for NaN and
// infinities, which JSON cannot hold.
std::optional<std::string> ShortestDouble(double v);
// An extended (80-bit) quantity as a person writes it: the shortest text
// equal to the value at the 18 significant digits the format keeps, so a
// sum like 130.8 computed as 130.79999999999999999 prints as 130.8; nullopt
// for NaN and infinities.
std::optional<std::string> ShortestExtended(long double v);
// A CSV field: quoted (with doubled quotes) when it holds a comma, a quote,
// CR or LF, as RFC 4180 asks.
std::string CsvField(std::string_view s);

}  // namespace tool
