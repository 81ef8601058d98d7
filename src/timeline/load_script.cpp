/*
 * Passes the script bytes from the data-file table to the timeline's parser through a local
 * buffer.
 */
#include "timeline/load_script.h"

#include <vector>

#include "datastore/data_files.h"
#include "timeline/timeline.h"

void LoadScript(Timeline& timeline, DataFiles& files) {
  std::vector<uint8_t> bytes;
  files.Take("demo_script.bin", bytes);
  timeline.LoadScript(bytes);
}
