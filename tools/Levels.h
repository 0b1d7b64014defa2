// lumora-tool levels: the stock levels of one card per permitted warehouse,
// computed as the program computes them after logging on.
#pragma once

// Usage lines for the tool's help.
extern const char kLevelsUsage[];

// argv[0] is "levels". Exit status: 0 done, 1 data or table failure, 2 wrong
// usage, 3 log-on refused.
int RunLevels(int argc, char** argv);
