// SSH callers, with libssh: the server's host key and who may log in
// (SshServer), and one caller's session (SshLink): its key exchange, its
// authentication, its session channel with a pty and a shell, and once the
// door runs, the channel bridged to the door through a socketpair.
//
// libssh does the protocol on the caller's socket itself; the door server's
// loop tells a link when its socket or bridge is ready, and each call does
// what can be done now without blocking.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tools/vireo-node/server/caller.h"
#include "tools/vireo-node/server/door_server.h"
#include "tools/vireo-node/server/telnet_handshake.h"

namespace vnode::server {

class SshLink {
 public:
  virtual ~SshLink() = default;

  // The socket is readable or writable: libssh takes and sends what it can.
  virtual void Readable() = 0;
  virtual void Writable() = 0;
  // Moves the session on: the bridge's bytes both ways, the end of the
  // channel once the door's last byte is sent.
  virtual void Pump() = 0;
  // Whether libssh has bytes waiting for the socket to take.
  virtual bool WantsWrite() const = 0;
  // The nearest time the link has something to do by itself.
  virtual Clock::time_point Deadline() const { return Clock::time_point::max(); }

  // The caller has a shell on a channel: the door may start.
  virtual bool Ready() const = 0;
  virtual bool Failed() const = 0;
  virtual const std::string& failure() const = 0;
  // Once ready: the user name, terminal, window size.
  virtual Caller Result() const = 0;

  // Says one line to the caller and ends the session (at once when it has
  // no channel yet to say it on).
  virtual void Refuse(const std::string& line) = 0;

  // The door's end of the bridge, to be handed to it as its line (and to
  // the chat that may follow the door) until DoorEnded.
  virtual int DoorEnd() const = 0;
  // The door has it: the bridge runs.
  virtual void DoorStarted() = 0;
  // Our end of the bridge, and what the loop is to wait on it for.
  virtual int BridgeFd() const = 0;
  virtual uint32_t BridgeEvents() const = 0;
  virtual void BridgeReady(uint32_t events) = 0;
  // The door hears its line end, as when the caller hangs up, and so ends
  // through its own exit.
  virtual void DropCarrier() = 0;
  // The door (and what followed it on the line) has ended: our copy of its
  // end is closed, what it sent goes out, then the farewell line (if any),
  // its exit status, the channel's end and the session's.
  virtual void DoorEnded(int exitCode, const std::string& farewell) = 0;
  // Everything is sent and the session is over.
  virtual bool Finished() const = 0;
  // The caller went (the connection broke, or they closed the channel).
  virtual bool Gone() const = 0;
};

class SshServer {
 public:
  virtual ~SshServer() = default;
  // Loads the host key (making it when it is missing) and the users file;
  // null with why in error.
  static std::unique_ptr<SshServer> Make(const SshSettings& settings, std::string& error);
  // A session for the caller on fd (the link does not own it).
  virtual std::unique_ptr<SshLink> Accept(int fd, const std::vector<std::string>& doors, std::string& error) = 0;
};

}  // namespace vnode::server
