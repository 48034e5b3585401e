// Placeholder until the direct video writer lands; deleted then.
#include "video/video.h"

uint16_t VideoSegment = 0xB800;
uint8_t AdapterType = 4;
bool SnowCheck = false;
void VideoInit() {}
void WriteStringAttr(const Text&, uint8_t, uint8_t, uint8_t) {}
