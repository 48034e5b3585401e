// The console directories the hub follows, watched with inotify: a door's
// socket appearing or going is news at once, and nothing is looked at in
// between.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/posix/fd.h"

namespace vnode::hub {

class DirectoryWatch {
 public:
  DirectoryWatch();
  // Why inotify could not be had; empty when it is there.
  const std::string& error() const { return error_; }

  // Follows dir from now on. What is wrong with it (it is not a directory
  // of this user's alone, inotify refuses it), or empty.
  std::string Add(const std::string& dir);
  const std::vector<std::string>& directories() const { return order_; }

  int fd() const { return fd_.get(); }

  struct Change {
    std::string path;  // DIR/console-N.sock
    bool appeared;     // false: it went
  };
  // Reads what inotify has (call when fd() is readable) and appends the
  // changes of console sockets. A directory that goes away is reported in
  // notes and no longer followed. When inotify lost events, every console
  // socket there is reported as appeared again.
  void Take(std::vector<Change>& changes, std::vector<std::string>& notes);
  // The console sockets in the followed directories now.
  std::vector<std::string> Present() const;

 private:
  pc::posix::Fd fd_;
  std::string error_;
  std::map<int, std::string> dirs_;  // watch descriptor -> directory
  std::vector<std::string> order_;
};

}  // namespace vnode::hub
