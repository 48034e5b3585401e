// The two BBS records of a node: their layouts, the offsets and room of the
// fields the door uses, field access on the bytes, and the names of the
// node's files. Nothing here holds state; the door session keeps the node's
// copies (doorkit/door_session.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/text.h"

// Both records are held as their exact bytes, so that every span the door
// neither reads nor writes is carried through unchanged. Numbers are
// little-endian; counted texts are a length byte and the characters.

constexpr int kBbsConfigSize = 10000;
constexpr int kDoorInfoSize = 1453;

struct BbsConfigRecord {
  uint8_t Bytes[kBbsConfigSize];
};
struct DoorInfoRecord {
  uint8_t Bytes[kDoorInfoSize];
};

// BbsConfigRecord offsets.
constexpr int kCfgDoorDirectory = 174;     // counted text, up to 549 bytes
constexpr int kCfgCaptureDirectory = 723;  // counted text, up to 122 bytes
constexpr int kCfgPortIrq = 845;
constexpr int kCfgVectorText = 846;  // counted text, capacity 3
constexpr int kCfgBaseText = 850;    // counted text, capacity 6
constexpr int kCfgPortNumber = 857;
constexpr int kCfgBarForeground = 1546;
constexpr int kCfgBarBackground = 1547;
constexpr int kCfgBarPagedForeground = 1548;
constexpr int kCfgColourLock = 1553;
constexpr int kCfgMacros = 2313;  // the sysop macros, below

// DoorInfoRecord offsets.
constexpr int kDiCallerName = 0;          // counted text, capacity 30
constexpr int kDiCallerSecondLine = 31;   // counted text, up to 171 bytes
constexpr int kDiConferenceAccess = 202;  // counted text, capacity 11
constexpr int kDiSecurityLevel = 214;
constexpr int kDiUploadCount = 227;     // signed 32-bit
constexpr int kDiDownloadCount = 231;   // signed 32-bit
constexpr int kDiUploadAmount = 235;    // double
constexpr int kDiDownloadAmount = 243;  // double
constexpr int kDiTimeAllowance = 368;   // signed 32-bit, seconds
constexpr int kDiChatFlag = 737;
constexpr int kDiCarrierLostFlag = 740;
constexpr int kDiSFlag = 754;
constexpr int kDiCFlag = 755;
constexpr int kDiStatusBarFlag = 756;
constexpr int kDiCaptureFlag = 757;
constexpr int kDiFFlag = 758;
constexpr int kDiPagedFlag = 760;
constexpr int kDiGraphics = 761;  // counted text, capacity 3
constexpr int kDiLocalFlag = 765;
constexpr int kDiBaudRate = 1114;  // signed 32-bit

// Room of each counted text: the characters that fit before the next field.
constexpr int kCfgDoorDirectoryRoom = 548;
constexpr int kCfgCaptureDirectoryRoom = 121;
constexpr int kCfgVectorTextRoom = 3;
constexpr int kCfgBaseTextRoom = 6;
constexpr int kCfgMacroRoom = 65;
constexpr int kDiCallerNameRoom = 30;
constexpr int kDiCallerSecondLineRoom = 170;
constexpr int kDiConferenceAccessRoom = 11;
constexpr int kDiGraphicsRoom = 3;

// The sysop macros: 20 counted texts of room kCfgMacroRoom, kCfgMacroStride
// bytes apart from kCfgMacros on.
constexpr int kCfgMacroStride = 66;
// Where macro k (1 to 20) starts.
constexpr int MacroOffset(int k) { return kCfgMacros + (k - 1) * kCfgMacroStride; }

// Field access. A counted text is read by its length byte, cut to the room
// up to the next field and never past the end of the record.
Text RecordText(const uint8_t* record, int recordSize, int offset, int room);
int32_t RecordInt32(const uint8_t* record, int offset);
void SetRecordInt32(uint8_t* record, int offset, int32_t value);
double RecordDouble(const uint8_t* record, int offset);

// The node's files, named from the door session's BBS directory, node
// number and configuration record: BbsDir + "CONFIG." + node, and the door
// directory + "\VRDOOR." + node. The door information file's name is
// refused as below when it would be cut.
Text ConfigFileName();
Text DoorDirectory();
Text DoorInfoFileName();

// A file name the door builds reaches the file whole or not at all: cut to
// fit its text it would name another file (another node's record, a file
// in the directory above). WholeFileName gives the name when it has at most
// room characters; otherwise, and always with RefuseFileName, the file is
// refused: one line on stderr with what it is, the whole name and why, then
// the run-time error stop 3 (path not found, DOS's answer to a name that is
// too long).
Text WholeFileName(const char* what, const std::string& whole, size_t room);
[[noreturn]] void RefuseFileName(const char* what, std::string_view whole, const std::string& why);
// One line in the sysop's log (stderr) about a file the door will not open.
void ReportFileRefused(const char* what, std::string_view name, const std::string& why);
