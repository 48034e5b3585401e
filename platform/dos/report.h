// What the sysop's log gets: one line on stderr for each start-up and
// run-time error, naming the file or setting involved.
#pragma once

#include <string>
#include <string_view>

namespace pc::dos {

// Writes one line on stderr. While the host terminal shows the local screen
// on the terminal stderr writes to, the line waits until the terminal has
// been given back, so that it is neither drawn over nor drawn into.
void ErrorLine(std::string_view line);
// Writes the lines that waited; RunProgram does it at every end.
void FlushErrorLines();

// Where a DOS name leads on the host, for a message: "host path /srv/x",
// or why it leads nowhere ("drive C: has no host directory: VIREO_DRIVE_C
// is not set").
std::string DescribeHostPath(std::string_view dosName);

// The DOS and run-time error numbers in words ("file not found").
std::string DosErrorText(int code);

// The last file operation that failed, kept for the run-time error report
// that usually follows it.
struct FileFailure {
  int code = 0;           // 0: none since the last report
  std::string operation;  // "open", "read", ...
  std::string dosName;
  std::string why;  // what the number alone does not say ("a FIFO, not a regular file"); may be empty
};
void NoteFileFailure(int code, std::string_view operation, std::string_view dosName, std::string_view why = {});
// The failure with that code, once: it is forgotten when taken.
FileFailure TakeFileFailure(int code);

}  // namespace pc::dos
