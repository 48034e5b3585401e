// page.ini: eighteen lines read in order into the fields, whatever the
// operator count says. The line rules (CR ends a line, Ctrl-Z ends the file,
// long lines cut, empty lines past the end) are the text file's own.
#include "pager/config.h"

#include "platform/dos/dos.h"
#include "platform/dos/files.h"

PagerConfig pagerConfig;

void resetPagerConfig() { pagerConfig = PagerConfig{}; }

void readPagerConfig() {
  Text* const fields[] = {
      &pagerConfig.pagePassword,
      &pagerConfig.pageSeconds,
      &pagerConfig.operatorCount,
      &pagerConfig.operators[0].handle,
      &pagerConfig.operators[0].description,
      &pagerConfig.operators[0].tuneFile,
      &pagerConfig.operators[1].handle,
      &pagerConfig.operators[1].description,
      &pagerConfig.operators[1].tuneFile,
      &pagerConfig.operators[2].handle,
      &pagerConfig.operators[2].description,
      &pagerConfig.operators[2].tuneFile,
      &pagerConfig.operators[3].handle,
      &pagerConfig.operators[3].description,
      &pagerConfig.operators[3].tuneFile,
      &pagerConfig.operators[4].handle,
      &pagerConfig.operators[4].description,
      &pagerConfig.operators[4].tuneFile,
  };
  pc::dos::TextReader file;
  pc::dos::Check(pc::dos::OpenText(file, "page.ini"));
  for (Text* field : fields) pc::dos::Check(pc::dos::ReadLine(file, *field));
  pc::dos::Check(pc::dos::CloseText(file));
}
