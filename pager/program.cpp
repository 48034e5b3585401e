// The program start, in the order the door session relies on: video writer,
// serial library, door start-up, music kit, page.ini, then the session.
#include "pager/program.h"

#include "doorkit/door_session.h"
#include "music/music.h"
#include "pager/config.h"
#include "pager/paging_session.h"
#include "platform/dos/dos.h"
#include "serial/serial_library.h"
#include "video/video.h"

int pagerProgram(int argc, char** argv, const ScreenTheme& theme) {
  return pc::dos::RunProgram(argc, argv, [&theme] {
    VideoInit();
    StartSerialLibrary();
    DoorStart();
    MusicInit();
    resetPagerConfig();
    readPagerConfig();
    resetPagingSession();
    sessionEntry(theme);
  });
}
