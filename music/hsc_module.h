// The HSC-Tracker module format: its layout, the structural check a tune
// must pass before it is played, and a writer for the tune maker and tests.
//
// A module is 128 instruments of 12 bytes, a 51-byte order list, then whole
// patterns of 64 rows x 9 channels x (note, effect), at most 50 of them. A
// channel starts with the instrument of its own number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hsc {

constexpr int kInstruments = 128;
constexpr int kInstrumentBytes = 12;
constexpr int kOrderBytes = 51;
constexpr int kReachableOrders = 50;  // the player wraps before the last byte
constexpr int kRows = 64;
constexpr int kChannels = 9;
constexpr int kMaxPatterns = 50;
constexpr size_t kHeaderBytes = kInstruments * kInstrumentBytes + kOrderBytes;   // 1587
constexpr size_t kPatternBytes = kRows * kChannels * 2;                          // 1152
constexpr size_t kMaxModuleBytes = kHeaderBytes + kMaxPatterns * kPatternBytes;  // 59187
constexpr double kTicksPerSecond = 18.2;                                         // the player's fixed refresh

// Order list entries.
constexpr uint8_t kOrderEnd = 0xFF;  // 0xB2 and above: song ends, restarts at 0
constexpr uint8_t kOrderFirstEnd = 0xB2;
constexpr uint8_t kOrderGoto = 0x80;  // 0x80 + n: continue at order n (n < 50)

// Note bytes: 0 nothing new, 1..96 a pitch, kNoteOff keys the channel off;
// with bit 7 set the effect byte is an instrument number for the channel.
constexpr uint8_t kNoteNone = 0x00;
constexpr uint8_t kNoteOff = 0x7F;
constexpr uint8_t kNoteSetInstrument = 0x80;
constexpr int kHighestNote = 96;

// Effect bytes (high nibble the effect, low nibble its value).
constexpr uint8_t kEffectNone = 0x00;
constexpr uint8_t kEffectPatternBreak = 0x01;  // next order after this row
constexpr uint8_t kEffectPositionJump = 0xD0;  // + order 0..15
constexpr uint8_t kEffectSpeed = 0xF0;         // + (ticks per row - 1)

// Instrument bytes: OPL2 register values of the channel's two operators.
enum InstrumentByte {
  kCarrierChar,  // 20h: tremolo, vibrato, sustain, KSR, multiple
  kModulatorChar,
  kCarrierLevel,  // 40h: key scale level, total level (attenuation)
  kModulatorLevel,
  kCarrierAttackDecay,  // 60h
  kModulatorAttackDecay,
  kCarrierSustainRelease,  // 80h
  kModulatorSustainRelease,
  kFeedbackConnection,  // C0h
  kCarrierWave,         // E0h
  kModulatorWave,
  kFineTune,  // high nibble: added to the frequency number
};

using Instrument = std::array<uint8_t, kInstrumentBytes>;

struct Cell {
  uint8_t note = kNoteNone;
  uint8_t effect = kEffectNone;
};

struct Pattern {
  Cell cells[kRows][kChannels];
};

struct Module {
  std::array<Instrument, kInstruments> instruments{};
  std::vector<uint8_t> orders;  // pattern numbers or goto entries, at most 50
  std::vector<Pattern> patterns;
};

// The note byte of a pitch: semitone 0 (C) to 11 (B) of an octave. The
// format's lowest pitch is C#0 and its highest C-8; -1 outside that range.
int NoteByte(int octave, int semitone);

// The file image of a module; the order list is closed with kOrderEnd.
// Empty when the module breaks the limits above.
std::vector<uint8_t> Serialize(const Module& m);

// Checks a file image the way the player will read it: whole patterns only,
// at most 50, every order the song can reach naming a pattern the file
// holds, and instrument changes naming one of the 128 instruments; the song
// is followed both as the order list stands in the file and as the player's
// loader leaves it (an end at every entry naming an order or a pattern past
// the file's patterns). Empty when the module can be played, else why not.
std::string Check(const uint8_t* data, size_t size);

}  // namespace hsc
