// The sysop chat.
#pragma once

#include "platform/dos/text.h"

void SysopChat();
bool WrapChatLine(Text& line);
