// The tune maker's built-in OPL2 patches, chosen by name per channel.
#pragma once

#include <string_view>
#include <vector>

#include "music/hsc_module.h"

namespace hscmake {

struct Patch {
  const char* name;
  const char* sound;  // a few words for the patch list
  hsc::Instrument instrument;
};

const std::vector<Patch>& Patches();
const Patch* FindPatch(std::string_view name);

}  // namespace hscmake
