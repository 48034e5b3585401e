// The tune maker's melody text, compiled into an HSC module.
//
//   # a comment: a word starting with # runs to the end of the line
//   speed 3                ticks per row, 1 to 16 (the player ticks 18.2 times a second)
//   voice 1 organ          channel 1 to 9 plays a built-in patch
//   section verse          starts a section; its rows follow
//   1: C-4 --- E-4 G-4     rows of channel 1 (further lines append)
//   2: C-3*4               TOKEN*N repeats a token N times
//   song verse verse       the order the sections play in; the song loops
//
// Row tokens: a note from C#0 to C-8 written C-4, C#4 ... B-7; "---" holds
// (nothing new on that row); "===" keys the channel off. Speed and voices
// come before the first section, the song line last. Every channel a section
// uses has the same number of rows; sections longer than 64 rows take
// several patterns, a shorter one ends its pattern early.
#pragma once

#include <string>
#include <string_view>

#include "music/hsc_module.h"

namespace hscmake {

// Empty on success, else "line N: what is wrong".
std::string CompileMelody(std::string_view text, hsc::Module* out);

}  // namespace hscmake
