// The hub of this machine's doors: it follows every door console in its
// directories (DirectoryWatch, one DoorLink each), keeps the nodes the
// bridge adds from other hubs, and the pages list (PagesLog). One thread of
// its own sleeps in poll() on inotify, the doors' sockets and a wake-up for
// the calls of other threads, which post their work to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub {

struct HubSettings {
  std::vector<std::string> directories;  // console directories, each checked as DirectoryWatch::Add does
  std::string pagesFile;                 // STATE_DIR/pages.jsonl; empty: pages are kept in memory only
  std::string host;                      // this machine's name; empty: its host name
  // Where a line of the log goes (without its newline): a door followed
  // and ended, each page's start and outcome, what could not be done.
  // Never a key. Null: stderr, after "vireo-node serve: ".
  std::function<void(const std::string&)> log;
};

// Starts the hub's thread. Null, with why in error, when a directory cannot
// be followed or the pages file cannot be opened. The hub ends with the
// last reference to it: its thread is stopped and every door let go.
std::unique_ptr<Hub> StartHub(HubSettings settings, std::string& error);

// The key Answer sends: Space, a key that means nothing else to a door.
constexpr uint8_t kAnswerChar = ' ';
constexpr uint8_t kAnswerScan = 57;
// The longest chat line SendChatLine takes, in characters.
constexpr size_t kMaxChatLine = 240;

}  // namespace vnode::hub
