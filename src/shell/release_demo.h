#pragma once
// Destroys what the loading stages made from the demo's data, in the order their references
// require: commands first (their effects refer to scenes and targets), the data table last.
// Objects never created are skipped. The device and the display stay.
void ReleaseDemo();
