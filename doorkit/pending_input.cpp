// Placeholder until the door terminal's input lands; deleted then.
#include "doorkit/chat.h"
#include "doorkit/keys.h"
#include "doorkit/lineinput.h"
#include "doorkit/pause.h"

// Every function returns at once: GetKey yields 0, ReadLine an empty text and EditLine its line
// unchanged, so callers never wait for a key.
bool KeyUp, KeyDown, KeyLeft, KeyRight, KeyHome, KeyEnd;
bool SysopBreak, LastKeyLocal, ChatActive;
uint8_t GetKey() { return 0; }
Text ReadLine(uint8_t, bool) { return Text(); }
Text EditLine(const Text& line, uint8_t, uint8_t, bool) { return line; }
void SysopChat() {}
bool WrapChatLine(Text&) { return false; }
void PausePrompt() {}
