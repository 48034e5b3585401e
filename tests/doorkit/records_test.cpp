/*
 * Checks how values come out of raw record bytes: text behind a length byte, little-endian
 * numbers, and one-byte flags. The text and number cases use local buffers, the flag case works
 * directly on the record in DoorSession, and the last case goes through the fixture's records and
 * LoadRecords.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorkit/door_session.h"
#include "tests/doorkit/door_session_fixture.h"

namespace door_session_test {
namespace {

TEST(RecordText, IsReadByItsLengthCutToTheRoomAndTheRecord) {
  struct Case {
    const char* name;
    int recordSize, offset, room;
    uint8_t length;
    const char* expected;
  };
  // In PastTheEndOfTheRecord the text starts at byte 3 of 8, so 5 characters are left, fewer than
  // the length byte's 200 and the room of 10.
  const std::vector<Case> cases{
      {"Whole", 20, 2, 10, 5, "abcde"},
      {"Empty", 20, 2, 10, 0, ""},
      {"LongerThanItsRoom", 20, 2, 3, 9, "abc"},
      {"PastTheEndOfTheRecord", 8, 2, 10, 200, "abcde"},
      {"LengthByteIsTheLastByte", 8, 7, 10, 4, ""},
      {"OffsetOutsideTheRecord", 8, 8, 10, 4, ""},
  };
  for (const Case& c : cases) {
    // The buffer is larger than any recordSize in the table, so reading past the record's end
    // picks up more letters and fails the comparison.
    std::vector<uint8_t> record(64, 0);
    std::memcpy(record.data() + c.offset + 1, "abcdefghijklmnopqrstuvwxyz", 26);
    record[static_cast<size_t>(c.offset)] = c.length;
    EXPECT_EQ(RecordText(record.data(), c.recordSize, c.offset, c.room), c.expected) << c.name;
  }
}

TEST(RecordText, RoomBeyondTheTextCapacityKeepsTheFirst255) {
  std::vector<uint8_t> record(600, 'x');
  record[0] = 255;
  EXPECT_EQ(RecordText(record.data(), 600, 0, 548).size(), 255);
}

TEST(RecordNumbers, AreLittleEndian) {
  uint8_t r[16] = {0};
  // -2 is 0xFFFFFFFE, stored low byte first in bytes 3 to 6. Bytes 2 and 7 must stay 0, which
  // shows that just four bytes are written.
  SetRecordInt32(r, 3, -2);
  EXPECT_EQ(std::vector<uint8_t>(r + 3, r + 7), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[7], 0);
  EXPECT_EQ(RecordInt32(r, 3), -2);
  const uint8_t n[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(RecordInt32(n, 0), 0x12345678);
  // 1234.6 as an IEEE 754 double, least significant byte first.
  const uint8_t d[] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x4A, 0x93, 0x40};
  EXPECT_DOUBLE_EQ(RecordDouble(d, 0), 1234.6);
}

TEST(DoorFlags, AreOnWhenNonZeroAndWrittenAsZeroOrOne) {
  DoorSession.DoorInfo.Bytes[kDiSFlag] = 0x80;
  EXPECT_TRUE(DoorFlag(kDiSFlag));
  SetDoorFlag(kDiSFlag, true);
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiSFlag], 1);
  SetDoorFlag(kDiSFlag, false);
  EXPECT_EQ(DoorSession.DoorInfo.Bytes[kDiSFlag], 0);
  EXPECT_FALSE(DoorFlag(kDiSFlag));
}

TEST_F(SessionTest, FieldsAreReadWhereTheBbsPutThem) {
  PutText(door_, kDiCallerName, std::string(40, 'N'));  // spills into the next field
  PutText(door_, kDiConferenceAccess, "ab");
  // Macros lie 66 bytes apart, so number 20 starts 66 * 19 = 1254 bytes after the first;
  // MacroOffset(20) has to give the same place.
  PutText(config_, kCfgMacros + 66 * 19, "last macro");
  LoadRecords();
  EXPECT_EQ(DoorText(kDiCallerName, kDiCallerNameRoom), std::string(30, 'N'));
  EXPECT_EQ(DoorText(kDiConferenceAccess, kDiConferenceAccessRoom), "ab");
  EXPECT_EQ(ConfigText(MacroOffset(20), kCfgMacroRoom), "last macro");
  EXPECT_EQ(DoorInfoFileName(), "C:\\BBS\\DOORS\\VRDOOR.7");
  EXPECT_EQ(ConfigFileName(), "C:\\BBS\\CONFIG.7");
}

}  // namespace
}  // namespace door_session_test
