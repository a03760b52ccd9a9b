// The window's user interface and the texts it shows. Sections: number, size and time texts
// with placeholder filling (src/ui/text.cpp); the program's logo (src/ui/logo.cpp).
#pragma once

#include <string>

namespace ui {

// --- texts --------------------------------------------------------------------------------

// --- logo ---------------------------------------------------------------------------------

// The program's icon, a miniature of the two level meters, drawn through gfx into the square
// (0, 0, size, size) of the current context. Its colours are fixed and ignore the theme.
void paint_logo(float size);

}  // namespace ui
