// The web console over a fake hub with two doors, for the browser tests
// (tests/web/browser_test.mjs): it serves on a free loopback port, says
// where on stdout ("url URL"), reports on stderr as the hub does (the
// sign-in link among it), and takes commands on stdin, one a line:
//
//   page NODE SECONDS REASON...   the node pages Sysop, with the demo tune 1
//   miss NODE                     the node's page runs out unanswered
//   end NODE CODE                 the door ends
//   state                         prints {"keys":[...],"answers":[...],"chat":[...],"pages":[...]}
//   quit
//
// The doors' screens are a status bar and a few lines; Alt-C toggles the C
// flag on the bar, as the door's own does, so a test sees the key arrive.
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/web/fake_hub.h"
#include "tools/vireo-node/hub/web/web_console.h"

using namespace webtest;
using nlohmann::json;

namespace {

struct Door {
  std::vector<std::string> rows;
  bool cFlag = false;
};

Screen DoorScreen(const Node& n, const Door& d) {
  std::vector<std::string> rows = d.rows;
  Screen s = FakeHub::TextScreen(rows, 0x07);
  // The two-line status bar: white on blue, the flags at the right.
  std::string bar1 = n.caller + " (telnet)", bar2 = std::string("Time: 60   Flags: ") + (d.cFlag ? "C" : "c") + "sf";
  for (int c = 0; c < 80; ++c) {
    s.cells[23 * 80 + c] = static_cast<uint16_t>((c < static_cast<int>(bar1.size()) ? bar1[c] : ' ') | 0x1F << 8);
    s.cells[24 * 80 + c] = static_cast<uint16_t>((c < static_cast<int>(bar2.size()) ? bar2[c] : ' ') | 0x1F << 8);
  }
  // A box of code page 437 lines around the menu, in the door's colours.
  const int top = 2, left = 20, width = 40, height = 8;
  for (int r = top; r < top + height; ++r) {
    for (int c = left; c < left + width; ++c) {
      uint8_t ch = ' ';
      bool edgeR = r == top || r == top + height - 1, edgeC = c == left || c == left + width - 1;
      if (edgeR && edgeC) {
        ch = r == top ? (c == left ? 0xC9 : 0xBB) : (c == left ? 0xC8 : 0xBC);
      } else if (edgeR) {
        ch = 0xCD;
      } else if (edgeC) {
        ch = 0xBA;
      }
      s.cells[r * 80 + c] = static_cast<uint16_t>(ch | 0x1E << 8);
    }
  }
  const char* menu[] = {"Page the sysop", "[1] Sysop", "[2] Co-Sysop", "[3] Tech"};
  for (int i = 0; i < 4; ++i) {
    std::string t = menu[i];
    for (size_t k = 0; k < t.size(); ++k) {
      s.cells[(top + 1 + i) * 80 + left + 3 + static_cast<int>(k)] =
          static_cast<uint16_t>(static_cast<uint8_t>(t[k]) | (i == 0 ? 0x1F : 0x1B) << 8);
    }
  }
  s.cells[(top + 6) * 80 + left + 3] = static_cast<uint16_t>('_' | 0x9E << 8);  // a blinking prompt
  s.cursorRow = 20;
  s.cursorColumn = 7;
  return s;
}

int Run(int argc, char** argv) {
  std::string assets, state, font;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--assets") assets = argv[i + 1];
    if (a == "--state") state = argv[i + 1];
    if (a == "--font") font = argv[i + 1];
  }
  FakeHub hub;
  std::mutex doorsM;
  std::map<std::string, Door> doors;
  hub.AddDoor(1, "pager1", "Ada Lovelace");
  hub.AddDoor(2, "pager2", "Alan Turing");
  doors["1"].rows = {
      "", "", "", "", "", "", "", "", "", "", "", "Welcome to the pager, Ada.", "", "Choose an operator:"};
  doors["2"].rows = {"", "", "", "", "", "", "", "", "", "", "", "Welcome to the pager, Alan."};
  auto redraw = [&](const std::string& id) {
    auto n = hub.NodeById(id);
    if (!n) return;
    Screen s;
    {
      std::lock_guard lock(doorsM);
      s = DoorScreen(*n, doors[id]);
    }
    hub.SetScreen(id, s);
  };
  redraw("1");
  redraw("2");
  hub.onKey = [&](const SentKey& k) {
    if (k.ch == 0 && k.scan == 46) {
      {
        std::lock_guard lock(doorsM);
        doors[k.node].cFlag = !doors[k.node].cFlag;
      }
      redraw(k.node);
    }
  };

  vnode::hub::web::WebOptions o;
  o.bind = "127.0.0.1:0";
  o.stateDir = state;
  o.assetsDir = assets;
  o.fontFile = font;
  std::string error;
  auto console = vnode::hub::web::StartWebConsole(hub, o, error);
  if (!console) {
    std::cerr << "web_console_fake_hub: " << error << "\n";
    return 1;
  }
  std::cout << "url " << console->Url() << std::endl;
  const std::string tune = std::string(VIREO_SOURCE_DIR) + "/music/tunes/tune1.hsc";
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "page") {
      std::string node;
      int seconds = 30;
      in >> node >> seconds;
      std::string reason;
      std::getline(in >> std::ws, reason);
      hub.Page(node, "Sysop", reason, seconds, tune);
      std::cout << "ok" << std::endl;
    } else if (cmd == "miss") {
      std::string node;
      in >> node;
      hub.Miss(node);
      std::cout << "ok" << std::endl;
    } else if (cmd == "end") {
      std::string node;
      int code = 0;
      in >> node >> code;
      hub.End(node, code);
      std::cout << "ok" << std::endl;
    } else if (cmd == "state") {
      json keys = json::array(), pages = json::array();
      for (const SentKey& k : hub.Keys()) keys.push_back({{"node", k.node}, {"ch", k.ch}, {"scan", k.scan}});
      for (const PageRecord& p : hub.Pages()) {
        pages.push_back({{"node", p.nodeId}, {"outcome", p.outcome}, {"from", p.from}, {"seen", p.seen}});
      }
      std::cout
          << json({{"keys", keys}, {"answers", hub.Answers()}, {"chat", hub.ChatLines()}, {"pages", pages}}).dump()
          << std::endl;
    } else if (cmd == "quit") {
      break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "web_console_fake_hub: " << e.what() << "\n";
    return 1;
  }
}
