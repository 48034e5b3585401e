// The sysop's terminal as vireo-node found it before a door took it. A door
// puts the terminal back itself as it ends; one that is killed or crashes
// cannot, and would leave the sysop a terminal without echo or line editing
// (and text in a staircase) for the summary and the shell after it.
#pragma once

#include <termios.h>

namespace vnode {

class SavedTerminal {
 public:
  // The state of the first of standard input, output and error that is a
  // terminal; nothing when none is.
  SavedTerminal();
  // Puts that state back where the terminal no longer has it, unless
  // another job has the terminal now.
  void Restore() const;

 private:
  int fd_ = -1;
  struct termios state_ {};
};

}  // namespace vnode
