// What a node view needs to draw a door's screen: the whole screen once,
// then only the cells that changed, each cell its glyph as Unicode (code
// page 437 decoded here, so the browser needs no table) and its attribute.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/vireo-node/hub/hub.h"

namespace vnode::hub::web {

// {"t":"screen","node":ID,"full":BOOL,"rows":R,"mode":M,"cursor":[ROW,COL,VISIBLE],
//  "runs":[[FIRST_CELL,"GLYPHS",[ATTRIBUTE,...]],...]}
// The whole screen when before is null or of another shape; else the runs
// of cells that differ (runs a few unchanged cells apart are joined). Null
// when nothing the view shows has changed.
nlohmann::json ScreenUpdate(const std::string& nodeId, const Screen* before, const Screen& now);

}  // namespace vnode::hub::web
