// The window's user interface and the texts it shows. Sections: number, size and time texts
// with placeholder filling (src/ui/text.cpp); the program's logo (src/ui/logo.cpp).
#pragma once

#include <string>

namespace ui {

// --- texts --------------------------------------------------------------------------------
// Shown numbers use the language's decimal separator and never group thousands; units come
// from the catalogue ("unit.mb", "unit.gb", ...) so that each language places them its own way.

// The key's text with the first "{1}", "{2}" and "{3}" replaced by the values, each isolated
// with iso(). Pass "" for placeholders the text does not use.
std::string fmt(const char* key, const std::string& a1 = "", const std::string& a2 = "",
                const std::string& a3 = "");
// The text between U+2068 and U+2069 in a right-to-left language, so that a number, path or
// drive name keeps its own direction inside the sentence; unchanged otherwise.
std::string iso(const std::string& text);

// ',' for the languages that write a decimal comma, '.' for all others.
char decimal_sep();
// x with exactly that many decimals ("%.*f"), the separator by language.
std::string num(double x, int decimals);
// A rate in MB/s as a bare number: 2 decimals below 10, 1 below 100, none from 100 on.
std::string speed_num(double mbps);
// A scale value in MB/s: "5000", from 10000 on in thousands with "k" ("20k", "12.5k").
std::string scale_label(double mbps);
// A decimal size with its unit: MB below 1 GB, GB below 1000 GB, then TB.
std::string bytes_text(double bytes);
// Whole minutes above 59 seconds (the remainder dropped), else seconds, with the unit.
std::string secs_text(long long seconds);
// A step of the test chooser: in time mode (the settings' test_mode 1) the duration of
// settings::kDurations[choice - 1], choice clamped to 1..20; otherwise choice × 1024 MB.
std::string mult_text(int choice);
// An elapsed time as m:ss, from one hour on h:mm:ss.
std::string clock_text(double seconds);
// Local date and time "YYYY-MM-DD HH:MM", the same in every language.
std::string date_text(long long unix_time);

// --- logo ---------------------------------------------------------------------------------

// The program's icon, a miniature of the two level meters, drawn through gfx into the square
// (0, 0, size, size) of the current context. Its colours are fixed and ignore the theme.
void paint_logo(float size);

}  // namespace ui
