// The capture file, written through a 128-byte buffer the way a text file
// of the run-time is. Every failing file operation is the run-time error
// stop; what is still buffered is then lost.
#include "doorkit/capture.h"

#include <cstdint>
#include <cstring>

#include "doorkit/door_session.h"
#include "doorkit/helpers.h"
#include "platform/dos/dos.h"
#include "platform/dos/files.h"

namespace {

constexpr size_t kBufferSize = 128;
constexpr size_t kNameRoom = 79;
constexpr uint8_t kEndOfText = 26;  // Ctrl-Z
constexpr int kFileNotOpen = 103;

pc::dos::DosFile gFile;
uint8_t gBuffer[kBufferSize];
size_t gBuffered = 0;

void WriteBuffer() {
  if (gBuffered == 0) return;
  size_t n = gBuffered;
  gBuffered = 0;
  pc::dos::Check(pc::dos::Write(gFile, gBuffer, n));
}

// An editor or an older door may have closed the file with an end-of-text
// mark; new text goes in its place so that a reader does not stop there.
void PositionForAppend() {
  uint64_t size = 0;
  pc::dos::Check(pc::dos::FileSize(gFile, size));
  uint64_t tailStart = size > kBufferSize ? size - kBufferSize : 0;
  uint8_t tail[kBufferSize];
  auto tailSize = static_cast<size_t>(size - tailStart);
  pc::dos::Check(pc::dos::SeekTo(gFile, tailStart));
  pc::dos::Check(pc::dos::ReadExact(gFile, tail, tailSize));
  if (const void* mark = std::memchr(tail, kEndOfText, tailSize)) {
    uint64_t cut = tailStart + static_cast<uint64_t>(static_cast<const uint8_t*>(mark) - tail);
    pc::dos::Check(pc::dos::Truncate(gFile, cut));
  } else {
    pc::dos::Check(pc::dos::SeekEnd(gFile));
  }
}

}  // namespace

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
  gBuffered = 0;
  const bool exists = FileExists(name);
  int opened = exists ? pc::dos::Open(gFile, name.view(), pc::dos::kOpenReadWrite, pc::dos::Links::kRefuse)
                      : pc::dos::Create(gFile, name.view(), pc::dos::Links::kRefuse);
  if (opened != 0 && pc::dos::IsLink(name.view()))
    ReportFileRefused("capture file", name.view(), "it is a symbolic link");
  pc::dos::Check(opened);
  if (exists) PositionForAppend();
}

void CaptureAppend(const Text& text) {
  if (!gFile.IsOpen()) pc::dos::RunError(kFileNotOpen);
  for (size_t i = 0; i < text.size(); ++i) {
    gBuffer[gBuffered++] = text[i];
    if (gBuffered == kBufferSize) WriteBuffer();
  }
}

void CloseCapture() {
  WriteBuffer();
  pc::dos::Check(pc::dos::Close(gFile));
}
