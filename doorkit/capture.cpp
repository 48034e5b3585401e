// The capture file, written through a 128-byte buffer the way a text file
// of the run-time is. Every failing file operation is the run-time error
// stop; what is still buffered is then lost.
#include "doorkit/capture.h"

#include <cstdint>
#include <cstring>

#include "doorkit/control_chars.h"
#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"

namespace {

constexpr size_t kBufferSize = 128;
constexpr size_t kNameRoom = 79;
constexpr int kFileNotOpen = 103;

// The open capture file and what waits in its buffer.
struct CaptureRecord {
  pc::dos::DosFile File;
  uint8_t Buffer[kBufferSize] = {};
  size_t Buffered = 0;
};

CaptureRecord gCapture;

void WriteBuffer() {
  if (gCapture.Buffered == 0) return;
  size_t n = gCapture.Buffered;
  gCapture.Buffered = 0;
  pc::dos::Check(pc::dos::Write(gCapture.File, gCapture.Buffer, n));
}

// An editor or an older door may have closed the file with an end-of-text
// mark; new text goes in its place so that a reader does not stop there.
void PositionForAppend() {
  uint64_t size = 0;
  pc::dos::Check(pc::dos::FileSize(gCapture.File, size));
  uint64_t tailStart = size > kBufferSize ? size - kBufferSize : 0;
  uint8_t tail[kBufferSize];
  auto tailSize = static_cast<size_t>(size - tailStart);
  pc::dos::Check(pc::dos::SeekTo(gCapture.File, tailStart));
  pc::dos::Check(pc::dos::ReadExact(gCapture.File, tail, tailSize));
  if (const void* mark = std::memchr(tail, kEndOfText, tailSize)) {
    uint64_t cut = tailStart + static_cast<uint64_t>(static_cast<const uint8_t*>(mark) - tail);
    pc::dos::Check(pc::dos::Truncate(gCapture.File, cut));
  } else {
    pc::dos::Check(pc::dos::SeekEnd(gCapture.File));
  }
}

}  // namespace

// Moving the old record out of the way closes a file a stopped run left
// open, its buffer unwritten, as the end of that run's program would have.
void ResetCapture() { gCapture = CaptureRecord{}; }

Text CaptureFileName() {
  return WholeFileName("capture file",
                       ConfigText(kCfgCaptureDirectory, kCfgCaptureDirectoryRoom).str() + "\\VRCAP" +
                           NumToText(DoorSession.NodeNumber).str() + ".CAP",
                       kNameRoom);
}

// The capture directory may be one that other users write (a shared log
// directory). A link they put at the name would have the door append to, and
// cut at a Ctrl-Z, a file of their choosing, or make one where they like, so
// the name is opened only as the file it is.
void OpenCapture() {
  Text name = CaptureFileName();
  gCapture.Buffered = 0;
  const bool exists = FileExists(name);
  int opened = exists ? pc::dos::Open(gCapture.File, name.view(), pc::dos::kOpenReadWrite, pc::dos::Links::kRefuse)
                      : pc::dos::Create(gCapture.File, name.view(), pc::dos::Links::kRefuse);
  if (opened != 0 && pc::dos::IsLink(name.view()))
    ReportFileRefused("capture file", name.view(), "it is a symbolic link");
  pc::dos::Check(opened);
  if (exists) PositionForAppend();
}

void CaptureAppend(const Text& text) {
  if (!gCapture.File.IsOpen()) pc::dos::RunError(kFileNotOpen);
  for (size_t i = 0; i < text.size(); ++i) {
    gCapture.Buffer[gCapture.Buffered++] = text[i];
    if (gCapture.Buffered == kBufferSize) WriteBuffer();
  }
}

void CloseCapture() {
  WriteBuffer();
  pc::dos::Check(pc::dos::Close(gCapture.File));
}
