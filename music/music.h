// The music player kit: HSC-Tracker tunes played in the background through
// an OPL2 emulation on the host's sound output (VIREO_AUDIO).
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/text.h"

// Kit initialisation at program start: picks the sound output from
// VIREO_AUDIO and puts MusicShutdown on the program's exit chain.
void MusicInit();
// Loads a tune from a DOS path into memory taken from the DOS heap; false
// when the file is missing, unreadable, not an HSC module or too large for
// the free heap (nothing plays later then).
bool TuneLoad(const Text& path);
// Why the last load failed, naming the file; empty after one that succeeded.
std::string TuneLoadFailure();
// Starts the loaded tune in the background, looping; returns at once.
void TuneStart(uint8_t option1, uint8_t option2);
// The volume falls smoothly to silence over about 2000 ms; returns at once.
void TuneFade();
// Silence at once.
void TuneStop();
// End of program: stops the player thread and closes the sound output.
void MusicShutdown();
