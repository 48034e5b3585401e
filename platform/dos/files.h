// DOS files on the host. Names are DOS names: "\" and "/" both separate,
// "X:" maps through VIREO_DRIVE_X, each component is matched without regard
// to case when no exact match exists, and a new file takes the name as
// written. Every operation returns 0 or the DOS / run-time error number:
//   2 file not found, 3 path not found, 4 too many open files,
//   5 access denied, 100 read past the end, 101 disk write error,
//   103 file not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/text.h"
#include "platform/posix/fd.h"

namespace pc::dos {

// Resolves a DOS name to a host path. error is 0, 2 or 3.
struct HostPath {
  int error = 0;
  std::string path;
};
HostPath Resolve(std::string_view dosName);

// True when the name denotes an existing regular file (not a directory, no
// wildcards).
bool IsExistingFile(std::string_view dosName);
// True when the name ends in a symbolic link, dangling or not.
bool IsLink(std::string_view dosName);

// DOS open modes: low 3 bits access (0 read, 1 write, 2 read/write), bits 4-6
// sharing (0 compatibility, 0x40 deny none, ...). The host ignores sharing:
// a file is always readable while other programs have it open.
constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenReadWrite = 2;
constexpr uint8_t kOpenReadWriteDenyNone = 0x42;

// A file variable. One that goes while open is closed without a word: only
// Close says whether the last writes reached the disk.
struct DosFile {
  posix::Fd fd;
  std::string dosName;  // as the program named it at the last open or create
  std::string hostPath;
  bool IsOpen() const { return fd.valid(); }
};

// Whether the file a name ends in may be reached through a symbolic link. A
// file in a directory other users may write is opened with kRefuse: a link
// planted there would send the writes to a file of the planter's choosing.
// A link found there is access denied (5), dangling or not.
enum class Links { kFollow, kRefuse };

int Open(DosFile& f, std::string_view dosName, uint8_t mode,  // existing file
         Links links = Links::kFollow);
int Create(DosFile& f, std::string_view dosName,  // made or emptied, read/write
           Links links = Links::kFollow);
int ReadExact(DosFile& f, void* buf, size_t n);    // 100 when fewer than n bytes remain
int Write(DosFile& f, const void* buf, size_t n);  // 101 when not all written
int SeekTo(DosFile& f, uint64_t pos);
int FileSize(DosFile& f, uint64_t& size);
int Truncate(DosFile& f, uint64_t size);  // cut at size, position moves there
int SeekEnd(DosFile& f);
int Flush(DosFile& f);  // to the disk
int Close(DosFile& f);  // 103 when not open

// Replaces the whole content of a file safely: the data is written to a new
// file beside the old one, flushed, and only then put in its place, so a
// failing write or a killed program leaves the old file or the new one, whole.
int ReplaceFile(std::string_view dosName, const void* data, size_t n);
// The host calls by which ReplaceFile makes the new content last: the sync
// of the new file and of its directory, and the rename that puts the new
// file in the old one's place. A test puts its own in to see their order,
// and the ones returned back.
struct ReplaceCalls {
  int (*sync)(int fd);
  int (*rename)(const char* from, const char* to);
};
ReplaceCalls SetReplaceCalls(const ReplaceCalls& calls);

// A text file opened for reading with the line rules of the system: CR ends
// a line and an LF right after it belongs to the line end; any other LF is a
// character; the first Ctrl-Z ends the file; a line longer than the text's
// capacity is cut and the rest of it skipped; at the end every further line
// reads as empty, without error.
//
// Only a regular file of at most kTextFileLimit bytes is read (which bounds
// each line too); anything else is access denied (5), the reason noted for
// the report: a directory, a FIFO or a device (refused before it is opened,
// so that nothing waits for a writer), or a larger file. Eighteen lines of
// 255 characters take under 5 KB.
constexpr uint64_t kTextFileLimit = 64 * 1024;
struct TextReader {
  DosFile file;
  std::string data;  // whole file up to the first Ctrl-Z
  size_t pos = 0;
};
int OpenText(TextReader& t, std::string_view dosName);
int ReadLine(TextReader& t, Text& line);
int CloseText(TextReader& t);

}  // namespace pc::dos
