// The window's user interface and the texts it shows. Sections: number, size and time texts
// with placeholder filling (src/ui/text.cpp); the program's logo (src/ui/logo.cpp).
#pragma once

#include <string>

namespace ui {

// --- texts --------------------------------------------------------------------------------

// --- logo ---------------------------------------------------------------------------------

}  // namespace ui
