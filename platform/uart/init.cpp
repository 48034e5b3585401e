// The COM ports of the machine, from VIREO_COM1 to VIREO_COM8.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/machine/machine.h"
#include "platform/uart/ports.h"
#include "platform/uart/uart.h"

namespace pc::uart {
namespace {

struct Ports {
  std::mutex m;
  std::vector<std::unique_ptr<UartDevice>> devices;
  bool initialised = false;
};

// Never destroyed; an exit handler stops the devices instead.
Ports& ComPorts() {
  static Ports* p = new Ports;
  return *p;
}

std::string Hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

void StopAll(Ports& p) {
  while (!p.devices.empty()) {
    p.devices.back()->Stop();
    p.devices.pop_back();
  }
  p.initialised = false;
}

// A machine that cannot be built as configured does not start: what it
// built is taken down again, and the message names the setting.
std::string Refused(Ports& p, const std::string& variable, const std::string& why) {
  StopAll(p);
  return variable + ": " + why;
}

}  // namespace

std::unique_ptr<UartDevice> CreateUart(int com, std::string_view text, std::string& error, const Announce& announce) {
  PortSetting s;
  if (!ParsePortSetting(com, text, s, error)) return nullptr;
  std::unique_ptr<Line> line = MakeLine(s, announce);
  error = line->Open();
  if (error.empty()) error = line->WaitForCaller();
  if (!error.empty()) return nullptr;
  auto dev = std::make_unique<UartDevice>(s, std::move(line));
  dev->Start();
  return dev;
}

std::string Init() {
  Ports& p = ComPorts();
  std::lock_guard<std::mutex> g(p.m);
  if (p.initialised) return {};
  p.initialised = true;
  clock::Init();
  machine::Init();
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(Shutdown); });

  struct Wanted {
    int com;
    std::string variable;
    std::string text;
    PortSetting setting;
  };
  std::vector<Wanted> wanted;
  for (int com = 1; com <= 8; ++com) {
    const std::string variable = "VIREO_COM" + std::to_string(com);
    const char* v = std::getenv(variable.c_str());
    if (!v || !*v) continue;
    Wanted w{com, variable, v, {}};
    std::string error;
    if (!ParsePortSetting(com, w.text, w.setting, error)) return Refused(p, variable, error);
    for (const Wanted& other : wanted) {
      const int a = w.setting.base, b = other.setting.base;
      if (a < b + 8 && b < a + 8)
        return Refused(p, variable, "base " + Hex(a) + " overlaps COM" + std::to_string(other.com) + " at " + Hex(b));
    }
    wanted.push_back(std::move(w));
  }
  // Parsed first, opened second: a mistake in COM4 is found before COM1
  // waits for its caller.
  for (const Wanted& w : wanted) {
    std::string error;
    auto dev = CreateUart(w.com, w.text, error);
    if (!dev) return Refused(p, w.variable, error);
    p.devices.push_back(std::move(dev));
  }
  return {};
}

CallerLine LineOf(int com) {
  Ports& p = ComPorts();
  std::lock_guard<std::mutex> g(p.m);
  for (const auto& dev : p.devices) {
    const PortSetting& s = dev->Setting();
    if (s.com != com) continue;
    CallerLine line{"", dev->CallerAddress()};
    // A line handed over after a handshake is named for how the caller
    // came.
    if (!s.via.empty() || s.rlogin) {
      line.kind = s.rlogin ? "rlogin" : s.via;
      return line;
    }
    switch (s.kind) {
      case LineKind::kNull: line.kind = "null"; break;
      case LineKind::kStdio: line.kind = s.telnet ? "telnet" : "stdio"; break;
      case LineKind::kFd: line.kind = s.telnet ? "telnet" : !line.address.empty() ? "tcp" : "fd"; break;
      case LineKind::kTcp: line.kind = s.telnet ? "telnet" : "tcp"; break;
      case LineKind::kTelnet: line.kind = "telnet"; break;
      case LineKind::kUnix: line.kind = "unix"; break;
      case LineKind::kPty: line.kind = "pty"; break;
      case LineKind::kDevice: line.kind = "serial"; break;
    }
    return line;
  }
  return {};
}

void Shutdown() {
  Ports& p = ComPorts();
  std::lock_guard<std::mutex> g(p.m);
  StopAll(p);
}

}  // namespace pc::uart
