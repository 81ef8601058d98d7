/*
 * Holds one shared table, built by the first create call and rebuilt only after a destroy.
 */
#include "datastore/data_files_instance.h"

#include "datastore/data_files.h"

DataFiles* gDataFiles = nullptr;

void CreateDataFiles(ProgressSink* progress) {
  if (!gDataFiles) gDataFiles = new DataFiles(progress);
}

void DestroyDataFiles() {
  delete gDataFiles;
  gDataFiles = nullptr;
}
