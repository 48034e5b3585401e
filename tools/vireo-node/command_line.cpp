/*
 * Reads a subcommand's arguments against the options it declares, and runs it. RunCommand has
 * ReadOptions sort the arguments into options, record fields, lists and operands of a CommandLine,
 * checks the number of operands and hands the result to the command's own run function. What is
 * wrong comes back as text and ends in Refuse or Usage, which print to stderr and return the
 * command's usage status. PrintHelp draws on the same tables, so a declared option shows up in the
 * help as well.
 */
#include "tools/vireo-node/command_line.h"

#include <cstdio>
#include <cstdlib>

#include "tools/vireo-node/charset_option.h"
#include "tools/vireo-node/fields.h"

namespace vnode {
namespace {

const Option* Find(std::span<const Option> options, const std::string& name) {
  for (const Option& o : options)
    if (name == o.name) return &o;
  return nullptr;
}

// A record field's value is checked by storing it in a record of its own.
std::optional<std::string> CheckField(const Field& f, const std::string& value) {
  // Thrown away afterwards; what counts is SetField's complaint, or its absence.
  std::vector<uint8_t> scratch(f.record == Record::kConfig ? kConfigSize : kDoorInfoSize, 0);
  return SetField(f, scratch, value);
}

// The continuation lines of a synopsis line up under the first.
std::string Indented(const char* synopsis) {
  std::string out;
  for (const char* c = synopsis; *c; ++c)
    out += *c == '\n' ? std::string("\n                      ") : std::string(1, *c);
  return out;
}

// "a, b and c"
std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t k = 0; k < names.size(); ++k) out += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
  return out;
}

}  // namespace

bool CommandLine::Has(const std::string& option) const {
  (void)Value(option);  // only for the check that the command declares it
  return options.count(option) != 0;
}

// Asking for an option the command does not declare is a mistake in the program, not the user's,
// so it aborts even when the user never gave the option. A declared one that was not given yields
// `otherwise`.
std::string CommandLine::Value(const std::string& option, const std::string& otherwise) const {
  if (!Find(declared, option)) {
    std::fprintf(stderr, "vireo-node: the option --%s is asked for but not declared\n", option.c_str());
    std::abort();
  }
  auto it = options.find(option);
  return it == options.end() ? otherwise : it->second;
}

// Lists are filled for kRest and kEach options alone; for another kind this is empty even when the
// option was given.
std::vector<std::string> CommandLine::Values(const std::string& option) const {
  (void)Value(option);
  auto it = lists.find(option);
  return it == lists.end() ? std::vector<std::string>() : it->second;
}

// Returns what is wrong, or nullopt when all was read. After a failure `line` may be partly
// filled.
std::optional<std::string> ReadOptions(std::span<const Option> options, bool fields, const Args& args,
                                       CommandLine& line) {
  line.declared = options;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only the first "--" is dropped; a later one is an operand like what surrounds it.
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" or "-x" is an operand, as it always was.
    if (optionsEnded || a.size() < 3 || a.compare(0, 2, "--") != 0) {
      line.operands.push_back(a);
      continue;
    }
    const size_t eq = a.find('=');
    // For "--port=2" the '=' is at 6, so the name is the 4 characters from 2, "port", and the
    // value starts at 7.
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const Option* option = Find(options, name);
    // A declared option hides a record field of the same name.
    const Field* field = option || !fields ? nullptr : FindField(name);
    if (!option && !field) return "unknown option --" + name + " (see vireo-node help)";
    if (option && option->takes == Takes::kRest) {
      if (eq != std::string::npos) return "option --" + name + " takes what follows it, not a value after \"=\"";
      if (i + 1 == args.size()) return "option --" + name + " needs " + option->value;
      // Only the first of the remaining arguments is checked; the others go into the list as they
      // are.
      if (auto wrong = option->check ? option->check(args[i + 1]) : std::nullopt) return "--" + name + " " + *wrong;
      // Everything left belongs to this option, even what looks like an option itself, so the loop
      // ends here.
      line.lists[name].assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      line.options[name] = args[i + 1];
      break;
    }
    const bool takesValue = field || option->value;
    std::string value;
    if (eq != std::string::npos) {
      if (!takesValue) return "option --" + name + " takes no value";
      value = a.substr(eq + 1);
    } else if (takesValue) {
      if (i + 1 == args.size())
        return "option --" + name + " needs a value" + (option ? std::string(" (") + option->value + ")" : "");
      // The next argument is taken whatever it looks like, even with a leading "--", and the
      // increment keeps it from being read again.
      value = args[++i];
    }
    const ValueCheck check = option ? option->check : nullptr;
    if (auto wrong = field ? CheckField(*field, value) : check ? check(value) : std::nullopt)
      return "--" + name + " " + *wrong;
    (field ? line.fields : line.options)[name] = value;
    // The map above holds the last value given; the list keeps each one in the order given.
    if (option && option->takes == Takes::kEach) line.lists[name].push_back(value);
  }
  return std::nullopt;
}

int Refuse(const Command& command, const std::string& what) {
  std::fprintf(stderr, "vireo-node %s: %s%s\n", command.name, what.c_str(), command.refused);
  return command.usageStatus;
}

int Usage(const Command& command) {
  std::fprintf(stderr, "usage: vireo-node %s %s\n", command.name, Indented(command.synopsis).c_str());
  return command.usageStatus;
}

// Wrong options are reported before a wrong number of operands. Too few print the usage; too many
// name the first one in excess, which with maxOperands 2 is operands[2], the third.
int RunCommand(const Command& command, const Args& args) {
  CommandLine line;
  if (auto wrong = ReadOptions(command.options, command.fields, args, line)) return Refuse(command, *wrong);
  if (line.operands.size() < command.minOperands) return Usage(command);
  if (line.operands.size() > command.maxOperands)
    return Refuse(command, "unexpected argument \"" + line.operands[command.maxOperands] + "\"");
  return command.run(line);
}

void PrintHelp(std::span<const Command* const> commands) {
  std::printf("usage:\n");
  for (const Command* c : commands) std::printf("  vireo-node %s %s\n", c->name, Indented(c->synopsis).c_str());
  std::printf("  vireo-node --version\n");
  std::vector<std::string> withFields;
  for (size_t k = 0; k < commands.size(); ++k) {
    const Command* c = commands[k];
    if (c->options.empty() && !c->fields) continue;
    // Commands in a row that take the same options share one list.
    std::vector<std::string> names = {c->name};
    // Sharing means the very same option array, not equal contents, and the commands must be
    // neighbours in the table. The inner loop moves k on, so the outer one does not list them
    // again.
    while (k + 1 < commands.size() && commands[k + 1]->options.data() == c->options.data() &&
           commands[k + 1]->fields == c->fields)
      names.push_back(commands[++k]->name);
    std::printf("\noptions of %s:\n", Listed(names).c_str());
    for (const Option& o : c->options) {
      const std::string form = std::string("--") + o.name + (o.value ? std::string(" ") + o.value : "");
      std::printf("  %-26s %s\n", form.c_str(), o.help);
    }
    if (c->fields) {
      std::printf("  %-26s %s\n", "--FIELD VALUE", "any of the fields below");
      // Kept for the heading of the field list, which is printed once, after the options of every
      // command.
      withFields.insert(withFields.end(), names.begin(), names.end());
    }
  }
  if (withFields.empty()) return;
  std::printf("\nfields for %s (default in brackets):\n", Listed(withFields).c_str());
  for (const Field& f : AllFields()) std::printf("  --%-16s %s [%s]\n", f.name, f.help, f.defaultValue);
}

std::optional<std::string> CheckNodeNumber(const std::string& value) {
  // The order matters: std::stoi throws on text without digits and on overflow, so it runs only on
  // one to three digits. "007" passes as 7, while "0" and "256" are refused.
  const bool ok = !value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos &&
                  std::stoi(value) >= 1 && std::stoi(value) <= 255;
  if (ok) return std::nullopt;
  return "must be a number from 1 to 255";
}

std::optional<std::string> CheckCharset(const std::string& value) {
  if (ValidCharset(value)) return std::nullopt;
  return "must be utf8, cp437 or auto";
}

// Expects a value that CheckNodeNumber has accepted; std::stoi would throw on one without a
// number.
int NodeNumberOf(const std::string& value) { return std::stoi(value); }

}  // namespace vnode
