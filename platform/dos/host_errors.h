// DOS and run-time error numbers, and the mapping of host errno values onto
// them. Internal to platform/dos.
#pragma once

namespace pc::dos {

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidAccessCode = 12;
constexpr int kReadPastEnd = 100;
constexpr int kDiskWriteError = 101;
constexpr int kFileNotOpen = 103;

// What a failed open or create reports for errno e.
int OpenErrorOf(int e);

}  // namespace pc::dos
