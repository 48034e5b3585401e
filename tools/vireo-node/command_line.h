// vireo-node's command lines. Each command declares what it takes in one
// record (its operands, a table of options, whether the record fields may be
// given too); one reader reads every command's arguments against it, and
// `help` lists each command's options from the same table it is read with.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vnode {

using Args = std::vector<std::string>;

// What is wrong with an option's value, said after the option's name
// ("must be 1 to 8"); nothing when the value will do.
using ValueCheck = std::optional<std::string> (*)(const std::string& value);

// How often an option may be given and what it takes.
enum class Takes {
  kOnce,  // one value (or none, for a flag); given again, the last one counts
  kEach,  // one value each time; every value counts, in order
  kRest,  // every argument after it, at least one, as its values ("--on-page CMD ARG...")
};

struct Option {
  const char* name;   // without the leading "--"
  const char* value;  // what the value is, as help names it ("N"); null for a flag, which takes none
  ValueCheck check;   // null: any value (of kRest: checks the first)
  const char* help;
  Takes takes = Takes::kOnce;
};

struct CommandLine;

struct Command {
  const char* name;
  const char* synopsis;  // what follows "vireo-node NAME" in help; a newline continues it
  std::span<const Option> options = {};
  bool fields = false;  // every record field is an option too (--FIELD VALUE)
  size_t minOperands = 0;
  size_t maxOperands = 0;
  int usageStatus = 1;       // the exit status of a wrong command line
  const char* refused = "";  // what follows every refusal ("; nothing was written")
  int (*run)(const CommandLine& line) = nullptr;
};

// The arguments of one command, read.
struct CommandLine {
  std::span<const Option> declared;
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;             // option -> value ("" for a flag); the last one given counts
  std::map<std::string, std::vector<std::string>> lists;  // a kEach or kRest option -> its values, in order
  std::map<std::string, std::string> fields;              // record field -> value, checked; the last one given counts

  bool Has(const std::string& option) const;
  // Asking for an option the command does not declare is a fault of the
  // code, not of the user: it stops the program.
  std::string Value(const std::string& option, const std::string& otherwise = "") const;
  // Every value of a kEach or kRest option, in order; none when not given.
  std::vector<std::string> Values(const std::string& option) const;
};

// Reads "--name value", "--name=value", flags and operands in any order; "--"
// ends the options. A value is checked as it is read. On a refusal, what was
// wrong, naming the option.
std::optional<std::string> ReadOptions(std::span<const Option> options, bool fields, const Args& args,
                                       CommandLine& line);

// Reads the arguments, says what is wrong with them or runs the command;
// the command's exit status.
int RunCommand(const Command& command, const Args& args);
// "vireo-node NAME: what" and the command's refusal on stderr; its usage status.
int Refuse(const Command& command, const std::string& what);
// The command's usage line on stderr; its usage status.
int Usage(const Command& command);

// The usage lines of the commands, then each command's options with their
// help and the record fields with their defaults.
void PrintHelp(std::span<const Command* const> commands);

// Checks shared by the commands.
std::optional<std::string> CheckNodeNumber(const std::string& value);  // 1 to 255
std::optional<std::string> CheckCharset(const std::string& value);     // utf8, cp437 or auto

// A value CheckNodeNumber let through, as a number.
int NodeNumberOf(const std::string& value);

}  // namespace vnode
