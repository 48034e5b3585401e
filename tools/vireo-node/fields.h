// The fields of the node's two records that the door uses, as one table:
// what `init` can set, what `show` prints and what `diff` compares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vnode {

enum class Record { kConfig, kDoorInfo };
enum class Kind { kText, kByte, kFlag, kInt32, kDouble, kColour, kBackground };

struct Field {
  const char* name;  // option and display name
  Record record;
  int offset;
  Kind kind;
  int capacity;  // texts: most characters the door reads back
  const char* defaultValue;
  const char* help;
};

const std::vector<Field>& AllFields();
const Field* FindField(const std::string& name);

constexpr int kConfigSize = 10000;
constexpr int kDoorInfoSize = 1453;

// Checks and stores a value given as text; returns an error message, or
// nothing when the value was stored.
std::optional<std::string> SetField(const Field& f, std::vector<uint8_t>& record, const std::string& value);
// The field's value as `show` prints it (texts quoted, bytes outside
// printable ASCII as \xNN).
std::string FormatField(const Field& f, const std::vector<uint8_t>& record);

}  // namespace vnode
