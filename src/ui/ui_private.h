// State shared by the source files of the user interface (src/ui/); not part of its interface.
#pragma once

#include "settings.h"

namespace ui {

// The settings record owned by the program's entry and handed over by ui::init; null before.
inline settings::Settings* S = nullptr;

}  // namespace ui
