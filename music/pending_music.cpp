// Placeholder until the music player kit lands; deleted then.
#include "music/music.h"

void MusicInit() {}
bool TuneLoad(const Text&) { return false; }
void TuneStart(uint8_t, uint8_t) {}
void TuneFade() {}
void TuneStop() {}
void MusicShutdown() {}
