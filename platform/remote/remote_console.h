// The local console published on a UNIX socket, so that a sysop can watch
// the door's screen and type at its keyboard from another terminal
// (VIREO_CONSOLE=socket:PATH). Only the door's own user may connect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc::remote {

// Creates the socket at path (mode 0600, in a directory only this user can
// write) and starts serving viewers. A stale socket of a door that is gone
// is replaced; anything else already at the path is refused. Returns an
// error text, empty on success.
std::string Start(const std::string& path);

// Whether Start could publish the console at path: every directory on the
// way safe as Start asks, and the socket's own one a place where this user
// may make it. Error text naming the directory at fault; empty when it can.
// Nothing is made or removed.
std::string CheckPlace(const std::string& path);

// Tells every viewer the door has ended, closes and removes the socket.
void Stop(int exitCode);

bool Running();

// An event of the door shown to watchers (and to viewers that connect
// later): "page NODE OPERATOR HANDLE" when a caller starts paging.
void Publish(const std::string& event);

// What the door tells its viewers of the session (the 'I' message of
// protocol.h). Texts are code page 437, as the door holds them. Sent when
// anything in it has changed since the last time; the program, the line of
// the COM port and who runs the door the platform adds itself.
struct Session {
  int node = 0;
  std::string_view caller;
  int com = 0;           // the caller's COM port, 1 to 8; 0 for a local session
  int32_t timeLeft = 0;  // seconds
  // The caller's line when no UART of this program carries it (a chat the
  // BBS holds after the door): its kind and the caller's address, told
  // instead of COM n's.
  std::string_view line;
  std::string_view address;
};
void PublishSession(const Session& session);

// The door's state events (the 'S' message). Texts are code page 437.
// A page began: the operator's number, handle, the caller's reason, the
// countdown's length in seconds and the tune's host path (empty when
// unknown).
void PublishPaging(int operatorNumber, std::string_view handle, std::string_view reason, int seconds,
                   std::string_view tunePath);
// A key at the local keyboard answered the page; where it was typed is the
// origin of the key waiting in the keyboard buffer.
void PublishAnswered();
void PublishNotAnswered();
void PublishChat(bool begun);

}  // namespace pc::remote
