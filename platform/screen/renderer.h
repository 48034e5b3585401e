// Internals of platform/screen shared between the video memory and the
// host-terminal renderer.
#pragma once

#include <string>
#include <vector>

namespace pc::screen {

// Something the renderer shows changed (a cell, the cursor).
void MarkDirty();

// Starts the renderer when VIREO_CONSOLE and the host call for one; what
// the sysop should know about it (see Init).
std::vector<std::string> StartRendererIfWanted();
// Stops it and gives the terminal back; nothing when none runs. Returns
// what the sysop should know about the run (see Shutdown).
std::vector<std::string> StopRenderer();

const std::string& DumpPath();

}  // namespace pc::screen
