#pragma once
// The process-wide table of data files, created at start-up from the program's own archive.
class DataFiles;
class ProgressSink;

extern DataFiles* gDataFiles;
// Reads and unpacks the archive appended to the running executable, unless done already.
void CreateDataFiles(ProgressSink* progress);
void DestroyDataFiles();
