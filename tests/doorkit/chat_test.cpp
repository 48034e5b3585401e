// The sysop chat: how it opens and closes, the two sides' colours, the
// editing keys, the word wrap at 80 columns, and the door's duties while it
// runs.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "doorkit/chat.h"
#include "doorkit/keys.h"
#include "doorkit/status.h"
#include "tests/doorkit/input_fixture.h"

namespace input_test {
namespace {

// These strings must stay above kChats, which is built from them: objects at namespace scope are
// initialised in the order of their definition.
const std::string kOpening = "\r\n\nThis is Sysop, How can I help you?\r\n";
const std::string kClosing = "\r\n\nEnding Chat.\r\n";
const std::string kExitClosingAsc = "\r\n\nEnding Chat.\r\n";
// Only a chat ended by typing exit in ANSI mode closes in white. F1 and Esc send the plain closing
// line in either mode.
const std::string kExitClosingAnsi = "\r\n\n\x1b[37mEnding Chat.\r\n";
// The reset goes out with the first colour of a chat; later changes of side send the foreground
// code alone.
const std::string kSysopColourFirst = "\x1b[0m\x1b[32m";  // background sent once
const std::string kSysopColour = "\x1b[32m";
const std::string kCallerColour = "\x1b[35m";

// One whole chat: the graphics mode, the keys that both sides press and the exact bytes the caller
// must receive.
struct ChatCase {
  const char* name;
  const char* mode;
  // It only queues keys and pauses. They are consumed later, when GetKey runs the chat.
  std::function<void()> script;  // after the F1 that opens the chat
  std::string sent;
};
// GoogleTest finds this through the namespace of ChatCase and prints the name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ChatCase& c, std::ostream* os) { *os << c.name; }

// In ANSI mode the sysop's colour comes first even when the caller types first, so those cases
// expect both codes before the first letter. In ASC mode no colour is sent at all.
const ChatCase kChats[] = {
    {"CallerExitAnsi", "ANS", [] { CallerTypes("exit\r"); },
     kOpening + kSysopColourFirst + kCallerColour + "exit\r\n" + kExitClosingAnsi},
    {"CallerExitAsc", "ASC", [] { CallerTypes("exit\r"); }, kOpening + "exit\r\n" + kExitClosingAsc},
    {"SysopExitAnsi", "ANS", [] { SysopTypes("ExIt\r"); },
     kOpening + kSysopColourFirst + "ExIt\r\n" + kExitClosingAnsi},
    {"SidesSwitchColoursAnsi", "ANS",
     [] {
       CallerTypes("a");
       // A pause without keys sends nothing; the colour changes only when the other side types.
       Silence(3);
       SysopTypes("b");
       CallerTypes("c");
       SysopPresses(kF1);
     },
     // The F1 that ends the chat is a local key: the sysop's colour follows
     // the closing line.
     kOpening + kSysopColourFirst + kCallerColour + "a" + kSysopColour + "b" + kCallerColour + "c" + kClosing +
         kSysopColour},
    {"SidesSwitchNothingAsc", "ASC",
     [] {
       CallerTypes("a");
       SysopTypes("b");
       CallerTypes("c");
       SysopPresses(kF1);
     },
     kOpening + "abc" + kClosing},
    {"LocalEscEnds", "ANS",
     [] {
       // The last key before Esc was the sysop's own, so no colour code follows the closing line,
       // unlike an F1 after the caller has typed.
       SysopTypes("x");
       SysopTypes("\x1b");
     },
     kOpening + kSysopColourFirst + "x" + kClosing},
    {"ExitMustBeTheWholeLine", "ASC",
     [] {
       // Enter starts an empty line, so the second exit stands alone and ends the chat, while
       // "exit now" is ordinary text.
       CallerTypes("exit now\r");
       CallerTypes("exit\r");
     },
     kOpening + "exit now\r\nexit\r\n" + kExitClosingAsc},
    {"BackspaceShortensTheLine", "ASC", [] { CallerTypes("exitx\b\r"); },
     kOpening + "exitx" + kErase + "\r\n" + kExitClosingAsc},
    // The Backspace key of most terminals sends DEL.
    {"DelShortensTheLine", "ANS", [] { CallerTypes("exitx\x7f\r"); },
     kOpening + kSysopColourFirst + kCallerColour + "exitx" + kErase + "\r\n" + kExitClosingAnsi},
    {"SysopDelShortensTheLine", "ASC", [] { SysopTypes("exitt\x7f\r"); },
     kOpening + "exitt" + kErase + "\r\n" + kExitClosingAsc},
    {"DelOnEmptyLineStillErases", "ASC",
     [] {
       CallerTypes("\x7f");
       SysopPresses(kF1);
     },
     kOpening + kErase + kClosing},
    {"BackspaceOnEmptyLineStillErases", "ASC",
     [] {
       CallerTypes("\b");
       SysopPresses(kF1);
     },
     kOpening + kErase + kClosing},
    {"CtrlXEmptiesTheLine", "ASC",
     [] {
       // The literal is split because the e of exit would otherwise be read as another hex digit
       // of \x18. The first Ctrl-X erases three characters; the second finds an empty line and
       // sends nothing, whereas Backspace and DEL send an erasure even then.
       CallerTypes(
           "abc\x18\x18"
           "exit\r");
     },
     kOpening + "abc" + Repeat(kErase, 3) + "exit\r\n" + kExitClosingAsc},
    {"ColourCodesTypedAreShownAsTheyAre", "ANS",
     [] {
       // What is typed is sent as it stands, so the codes neither change the colour nor clear the
       // screen.
       SysopTypes("@X1F@cls@");
       SysopPresses(kF1);
     },
     kOpening + kSysopColourFirst + "@X1F@cls@" + kClosing},
    {"OtherControlKeysDoNothing", "ASC",
     [] {
       CallerTypes("\x01\n\x1f");
       SysopPresses(kUp);
       SysopPresses(kF1);
     },
     kOpening + kClosing},
};

class ChatRun : public InputTest, public ::testing::WithParamInterface<ChatCase> {};

TEST_P(ChatRun, SendsExactly) {
  const ChatCase& c = GetParam();
  DoorSession.GraphicsMode = c.mode;
  // The flag is set beforehand so that the check below can see the chat clear it.
  DoorSession.DoorInfo.Bytes[kDiPagedFlag] = 1;
  // The opening F1 must be queued before the script, or the first keys of the script would be read
  // outside a chat.
  SysopPresses(kF1);
  c.script();
  // Starting from a value other than 0 shows that the 0 checked below came from GetKey.
  uint8_t key = 0xFF;

  // Ends holds an exit code if the door stopped. Here the chat must end and GetKey must return
  // normally.
  ASSERT_FALSE(Ends([&] { key = GetKey(); }));

  EXPECT_EQ(Take(), c.sent);
  EXPECT_EQ(key, 0);
  EXPECT_TRUE(KeyInput.SysopBreak);
  EXPECT_FALSE(KeyInput.ChatActive);
  // The chat flag stays set after the chat is over; only ChatActive goes back to false.
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiChatFlag], 1);
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiPagedFlag], 0);
  EXPECT_TRUE(Fake().script.empty()) << "the chat ended before its script did";
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which is why the cases are named without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, ChatRun, ::testing::ValuesIn(kChats),
                         [](const auto& p) { return std::string(p.param.name); });

using ChatTest = InputTest;

// What the chat sent between its opening line and the F1 that ends it.
std::string ChatBody(const std::string& sent) {
  EXPECT_EQ(sent.substr(0, kOpening.size()), kOpening);
  EXPECT_GE(sent.size(), kOpening.size() + kClosing.size());
  // The closing line has to be the very end of the output. In ANSI mode that holds only if the
  // sysop typed last, since F1 after the caller's text adds a colour code.
  EXPECT_EQ(sent.substr(sent.size() - kClosing.size()), kClosing);
  return sent.substr(kOpening.size(), sent.size() - kOpening.size() - kClosing.size());
}

TEST_F(ChatTest, TabFillsToTheNextMultipleOfEight) {
  // Each pair is the line length before the tab and the spaces sent. From 5 the tab reaches 8 and
  // from 78 it reaches 80, but at 79 it sends nothing.
  const std::pair<int, int> cases[] = {{0, 8}, {5, 3}, {7, 1}, {8, 8}, {78, 2}, {79, 0}};
  for (auto [length, spaces] : cases) {
    SCOPED_TRACE(length);
    DoorSession.GraphicsMode = "ASC";
    const std::string typed(static_cast<size_t>(length), 'p');
    SysopPresses(kF1);
    CallerTypes(typed + "\t");
    SysopPresses(kF1);
    GetKey();
    EXPECT_EQ(ChatBody(Take()), typed + std::string(static_cast<size_t>(spaces), ' '));
  }
}

TEST_F(ChatTest, KeyAfterTabToEightyIsNotKept) {
  DoorSession.GraphicsMode = "ASC";
  const std::string typed(78, 'p');
  SysopPresses(kF1);
  // The tab fills the line to exactly 80 bytes without a wrap, so the wrap comes with the z. That
  // z is neither sent nor carried over, and q opens the new line.
  CallerTypes(typed + "\tzq");
  SysopPresses(kF1);
  GetKey();
  // z made 81 bytes: nothing after the last space fits the new line.
  EXPECT_EQ(ChatBody(Take()), typed + "  " + "\r\n" + "q");
}

TEST_F(ChatTest, EightyCharactersWithoutSpaceStartAnEmptyLine) {
  DoorSession.GraphicsMode = "ASC";
  const std::string typed(80, 'x');
  SysopPresses(kF1);
  CallerTypes(typed + "exit\r");
  // Only a line buffer that started again holds "exit" alone.
  ASSERT_FALSE(Ends([] { GetKey(); }));
  EXPECT_EQ(Take(), kOpening + typed + "exit\r\n" + kExitClosingAsc);
}

TEST_F(ChatTest, WordAtTheEightiethColumnMovesToTheNextLine) {
  DoorSession.GraphicsMode = "ASC";
  const std::string start(70, 'p');
  SysopPresses(kF1);
  // 70 + 6 + 3 bytes make 79 up to "wo". The r triggers the wrap before it is sent itself, so
  // three erasures are enough for the space and two letters.
  CallerTypes(start + " hello world");
  SysopPresses(kF1);
  GetKey();
  // The "r" of "world" is byte 80: " wo" is erased and "wor" written again.
  EXPECT_EQ(ChatBody(Take()), start + " hello wo" + Repeat(kErase, 3) + "\r\nwor" + "ld");
  // The opening line took rows 1 and 2 of the console.
  EXPECT_EQ(test_support::ScreenRow(3), start + " hello");
  EXPECT_EQ(test_support::ScreenRow(4), "world");
}

TEST_F(ChatTest, SysopCanStartAndEndFromTheKeyboard) {
  SysopPresses(kF1);
  SysopPresses(kF1);
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(KeyInput.SysopBreak);
  EXPECT_FALSE(KeyInput.ChatActive);
  const std::string sent = Take();
  EXPECT_EQ(sent, kOpening + kSysopColourFirst + kClosing);
  // The colour in force when the chat ended stays.
  EXPECT_EQ(pc::console::TextAttr() & 0x0F, 2);
}

TEST_F(ChatTest, InactivityNeverEndsAChat) {
  SysopPresses(kF1);
  // The wait lies inside the chat, and the exit typed after it must still be read.
  Silence(400 * 19);  // 400 seconds of nobody typing
  CallerTypes("exit\r");
  EXPECT_FALSE(Ends([] { GetKey(); }));
  EXPECT_FALSE(KeyInput.ChatActive);
}

TEST_F(ChatTest, HangUpInAChatEndsTheDoorWithTheChatFlagSet) {
  SysopPresses(kF1);
  CallerTypes("hi");
  HangUp();
  // A hang-up stops the door with exit code 0 instead of returning from GetKey, so the flags are
  // checked in the file it leaves behind.
  EXPECT_EQ(Ends([] { GetKey(); }), 0);
  auto file = DoorFile();
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)[kDiCarrierLostFlag], 1);
  EXPECT_EQ((*file)[kDiChatFlag], 1);
  EXPECT_EQ((*file)[kDiPagedFlag], 0);
}

TEST_F(ChatTest, SysopKeysWorkInAChat) {
  SetMacro(2, "Bye!");
  SysopPresses(kF1);
  SysopPresses(kPgUp);
  // Shift-F1 plus one is the key for macro 2. Its text goes out in the sysop's colour, and PgUp
  // changes the allowance without sending anything.
  SysopPresses(kShiftF1 + 1);
  SysopPresses(kF1);
  GetKey();
  EXPECT_EQ(Allowance(), 3900);
  EXPECT_EQ(ChatBody(Take()), kSysopColourFirst + "Bye!");
}

TEST_F(ChatTest, StartRedrawsTheBarWhenTheCallerHasAName) {
  struct Case {
    const char* name;
    bool bar;
    bool redrawn;
  };
  // The bar is drawn again only if it is switched on and the caller's name is not empty.
  const Case cases[] = {{"JOHN", true, true}, {"", true, false}, {"JOHN", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.bar ? " bar" : " no bar"));
    SetDoorText(kDiCallerName, c.name);
    SetDoorFlag(kDiStatusBarFlag, c.bar);
    DoorSession.DoorInfo.Bytes[kDiPagedFlag] = 1;
    // A mark where the whole bar, and only it, draws the security level.
    pc::screen::WriteWord(0xB800, (30 - 1) * 2, 0x0700 | '#');
    SysopPresses(kF1);
    SysopPresses(kF1);
    GetKey();
    // The S belongs to the redrawn bar; where nothing was redrawn, the mark is still there.
    EXPECT_EQ(pc::screen::Cell(1, 30) & 0xFF, c.redrawn ? 'S' : '#');
    if (c.redrawn) {
      EXPECT_EQ(AttrAt(1, 1) & 0x80, 0) << "the name no longer blinks";
    }
    Take();
  }
}

// A line before and after WrapChatLine, its result and the number of erasures it sends.
struct WrapCase {
  const char* name;
  std::string line;
  bool wrapped;
  std::string after;
  int erasures;
};
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

// Nothing wraps below 80 bytes. At 80, a line that ends in a space or has none is emptied and the
// result is false. Otherwise the text after the last space is carried over, with as many erasures
// as it has characters: "wor" needs 3. An 81st byte is dropped first, so ten b become nine.
const WrapCase kWraps[] = {
    {"SeventyNineBytes", std::string(70, 'a') + " bcdefgh", false, std::string(70, 'a') + " bcdefgh", 0},
    {"EightyEndingInSpace", std::string(79, 'a') + " ", false, "", 0},
    {"EightyWithoutSpace", std::string(80, 'a'), false, "", 0},
    {"EightyWithWord", std::string(70, 'p') + " hello wor", true, "wor", 3},
    {"SpaceFirst", " " + std::string(79, 'a'), true, std::string(79, 'a'), 79},
    {"EightyOneAfterTab", std::string(78, 'a') + "  z", true, "", 0},
    {"EightyOneDropsTheLast", std::string(70, 'a') + " " + std::string(10, 'b'), true, std::string(9, 'b'), 9},
};

class WrapChatLineCase : public InputTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrapChatLineCase, CarriesTheUnfinishedWord) {
  const WrapCase& c = GetParam();
  // WrapChatLine changes its argument in place, so it gets a copy of the constant case.
  Text line(c.line);
  EXPECT_EQ(WrapChatLine(line), c.wrapped);
  EXPECT_EQ(line, c.after);
  // Only the erasures come from WrapChatLine; the line break and the carried word are sent by the
  // chat itself.
  EXPECT_EQ(Take(), Repeat(kErase, c.erasures));
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapChatLineCase, ::testing::ValuesIn(kWraps),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace input_test
