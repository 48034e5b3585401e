// serve's configuration file: /etc/vireo/serve.conf when it exists, or the
// one --config names. It is TOML, read by toml++, and holds what serve's
// command line holds: each key is an option's name without its "--"
// (`telnet = ["0.0.0.0:2323"]`, `max-per-address = 3`, `ask-name = true`),
// and `bbs-dir` is the BBS directory. An option that may be repeated is an
// array; a flag is true or false; a count is a whole number; everything else
// a string. A path that is not absolute is taken from the file's own
// directory. The command line counts over the file, option by option.
//
// The file holds no secret: the notifiers' token and password are files of
// their own, named here as on the command line, and an address that
// carries a user or password is refused as it is there.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "tools/vireo-node/command_line.h"

namespace vnode {

inline constexpr const char* kDefaultServeConfig = "/etc/vireo/serve.conf";

// One thing wrong with a configuration file; line 0: the file as a whole.
struct ConfigProblem {
  std::string file;
  int line = 0;
  std::string what;
  // "FILE:LINE: what" ("FILE: what" for the file as a whole).
  std::string Text() const;
};

// A configuration file read: what it sets, as a command line would, and
// the line each key is on.
struct ServeConfig {
  std::string path;  // empty: no file was read
  CommandLine line;
  std::map<std::string, int> lines;
  // The line a key is on; 0 when the file does not set it.
  int LineOf(const std::string& key) const;
};

// The file serve reads: the one --config names, else none with
// --no-config, else the default when it exists; empty for none.
std::string ServeConfigPath(const CommandLine& commandLine, const std::string& defaultPath = kDefaultServeConfig);

// Reads the file against serve's options, each value checked as the
// command line checks it. Every problem found, in the order of the file
// (a file that is no TOML at all has the one its reader meets first).
std::vector<ConfigProblem> ReadServeConfig(const std::string& path, std::span<const Option> options, ServeConfig& out);

// The command line over the file: an option the command line gives counts
// (every value of a repeated one replaces the file's list), the file's
// otherwise; the command line's BBS directory over the file's bbs-dir.
CommandLine MergedOptions(const ServeConfig& file, const CommandLine& commandLine);

}  // namespace vnode
