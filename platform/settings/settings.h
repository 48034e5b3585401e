// The settings of the simulated PC: every VIREO_ environment variable the
// machine reads, in one table. A new setting is registered there and nowhere
// else; the device that uses it reads it through Get, which hands out only
// values the table accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::settings {

// Checks the process's environment, once at power-on: one warning for each
// VIREO_ variable that is no setting (naming the nearest one) and for each
// value the table does not accept (saying what is accepted and what is used
// instead), for the sysop's log.
std::vector<std::string> CheckEnvironment();

// The warnings of CheckEnvironment, for an environment given as
// "NAME=VALUE" entries, in their order.
std::vector<std::string> Warnings(const std::vector<std::string>& environment);

// The value of a setting when it is set, not empty and acceptable; nullptr
// otherwise, and the device then keeps its default.
const char* Get(std::string_view name);

// Whether the table knows the name (VIREO_COM1 to VIREO_COM8 and so on).
bool IsSetting(std::string_view name);

// Value parsers shared by the table and the devices, so that what is
// accepted and what is used can never differ.
// "HH:MM:SS" as seconds since midnight; -1 when malformed.
int TimeOfDaySeconds(std::string_view text);
// A finite number above 0; 0 when malformed.
double PositiveFactor(std::string_view text);

// VIREO_CONSOLE: a mode (auto, tty, none), a published socket alone
// ("socket:PATH", which draws on no terminal), or a mode and a socket
// ("tty,socket:PATH"). The views point into the text or at literals.
struct ConsoleSetting {
  std::string_view mode = "auto";
  std::string_view socket;  // the socket's path; empty: not published
};
// False, leaving out alone, when the text is none of these.
bool ParseConsole(std::string_view text, ConsoleSetting& out);

}  // namespace pc::settings
