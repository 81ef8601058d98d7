#pragma once
// Loads the demo script from the data-file table into a timeline.
class DataFiles;
class Timeline;

// Takes "demo_script.bin" out of the table (a missing file is an empty script), parses
// it and frees the bytes.
void LoadScript(Timeline& timeline, DataFiles& files);
