#include "display/settings_dialog.h"

bool RunSettingsWindow(SettingsDialog& dialog) { return dialog.Go(); }
