// MS-DOS as the program sees it, on a POSIX host: command line and
// environment, program termination with its exit chain, the run-time error
// stop, and the heap arena. Files are in dos/files.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos/text.h"

namespace pc::dos {

// ---- command line and environment ----------------------------------------
void SetCommandLine(int argc, char** argv);
int ParamCount();                                // number of arguments after the program name
Text ParamStr(int i);                            // argument i (1-based), cut to 255; empty when absent
Text GetEnv(std::string_view name);              // value of an environment variable, cut to 255
std::string GetEnvWhole(std::string_view name);  // the same, however long

// ---- termination -----------------------------------------------------------
// Handlers registered at start-up run at every end of the program, the most
// recently registered first: normal end, a stop after an error, a run-time
// error, and SIGTERM/SIGHUP.
void AddExitProc(std::function<void()> proc);

// Thrown by Halt; RunProgram (or a test) catches it. Code must not swallow it.
struct HaltRequest {
  int code;
};

// Ends the program with the exit code: the exit chain runs, then the program
// exits. Never returns.
[[noreturn]] void Halt(int code);

// The run-time error stop: "Runtime error NNN at SSSS:OOOO." CR LF on the
// local console, then Halt(code).
[[noreturn]] void RunError(int code);

// Stops with RunError(code) unless code is 0 (the {$I+} check after a file
// operation).
void Check(int code);

// Powers the machine on (clock, bus, interrupt controllers, UARTs, screen and
// console from the VIREO_ settings), runs body, and on every end runs the
// exit chain, writes the screen dump, restores the host terminal and returns
// the exit code. Signals SIGTERM and SIGHUP end the program through Halt.
int RunProgram(int argc, char** argv, const std::function<void()>& body);

// Runs the exit chain now (once); used by RunProgram and by tests.
void RunExitChain();
// Forgets registered exit procedures (tests only).
void ResetExitChain();

// ---- heap -------------------------------------------------------------------
// A heap arena of VIREO_HEAP bytes (default 600000). Allocation fails (null)
// when no free block is large enough.
void* HeapAlloc(size_t size);
void HeapFree(void* p, size_t size);
size_t MemAvail();            // total free bytes
size_t MaxAvail();            // largest free block
void ResetHeap(size_t size);  // tests: a fresh arena of that size

}  // namespace pc::dos
