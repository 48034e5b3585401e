// Field access on the two BBS records. The records stay byte arrays for the
// whole run; fields are decoded on every read so that nothing the door does
// not understand is ever re-encoded.
#include "doorkit/records.h"

#include <bit>

#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "platform/dos/dos.h"
#include "platform/dos/report.h"
#include "platform/screen/screen.h"

Text RecordText(const uint8_t* record, int recordSize, int offset, int room) {
  Text t;
  if (offset < 0 || offset >= recordSize || room <= 0) return t;
  int n = record[offset];
  // The length byte may claim more than the field holds (a BBS that wrote a
  // longer value than this door expects); the characters beyond belong to
  // the next field or lie outside the record.
  if (n > room) n = room;
  if (n > recordSize - offset - 1) n = recordSize - offset - 1;
  t.assign(std::string_view(reinterpret_cast<const char*>(record + offset + 1), static_cast<size_t>(n)));
  return t;
}

int32_t RecordInt32(const uint8_t* record, int offset) {
  const uint8_t* p = record + offset;
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void SetRecordInt32(uint8_t* record, int offset, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

double RecordDouble(const uint8_t* record, int offset) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | record[offset + i];
  return std::bit_cast<double>(v);
}

Text ConfigText(int offset, int room) { return RecordText(DoorSession.BbsConfig.Bytes, kBbsConfigSize, offset, room); }

Text DoorText(int offset, int room) { return RecordText(DoorSession.DoorInfo.Bytes, kDoorInfoSize, offset, room); }

Text ConfigFileName() { return DoorSession.BbsDir + "CONFIG." + NumToText(DoorSession.NodeNumber); }

Text DoorDirectory() { return ConfigText(kCfgDoorDirectory, kCfgDoorDirectoryRoom); }

Text DoorInfoFileName() {
  return WholeFileName("door information file",
                       DoorDirectory().str() + "\\VRDOOR." + NumToText(DoorSession.NodeNumber).str(),
                       Text::kMaxCapacity);
}

namespace {

constexpr int kPathNotFound = 3;

// Names come from the BBS's records, in code page 437; the log's line
// itself writes control bytes as \xNN.
std::string Printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : pc::screen::Cp437ToUtf8(c);
  return out;
}

}  // namespace

void ReportFileRefused(const char* what, std::string_view name, const std::string& why) {
  // Held back while the local screen is on the terminal stderr writes to,
  // which would draw over it and lose it with the screen.
  pc::dos::ErrorLine(std::string(what) + " " + Printable(name) + ": " + why + "; not opened");
}

void RefuseFileName(const char* what, std::string_view whole, const std::string& why) {
  ReportFileRefused(what, whole, why);
  pc::dos::RunError(kPathNotFound);
}

Text WholeFileName(const char* what, const std::string& whole, size_t room) {
  if (whole.size() > room)
    RefuseFileName(what, whole,
                   "the name is " + std::to_string(whole.size()) + " characters long, and only " +
                       std::to_string(room) + " fit; cut, it would name another file");
  return Text(whole);
}
