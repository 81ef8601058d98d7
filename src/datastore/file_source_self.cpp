// Opening the running program's own executable, kept apart so that tools and tests that
// open explicit files do not need the process command line.
#include "datastore/data_files.h"
#include "datastore/file_source.h"
#include "platform/os/system.h"

FileSource::FileSource(ProgressSink* progress) : progress_(progress) {
  Open(datastore::FirstCommandLineToken(os::GetCommandLine()));
}

DataFiles::DataFiles(ProgressSink* progress) { ReadArchive("", progress); }

void DataFiles::ReadArchive(const std::string& archiveName, ProgressSink* progress) {
  Clear();
  archiveName_ = archiveName;
  FileSource source(progress);
  ReadFrom(source);
}
