// The message catalogue of the user interface and the choice of its language. Every text the
// window shows is looked up here by message key in tables generated from the PO files in po/;
// the language comes from the user's setting or, for "auto", from the system's locale.
#pragma once

#include <string>
#include <vector>

namespace i18n_data {
struct Lang;
}

namespace i18n {

struct Language {
    std::string code;  // "de", "zh_TW"
    std::string name;  // the language's own name for itself
    bool rtl = false;  // written right to left
};

// Chooses the language from a setting: "auto" (or empty) for the system's, a code such as "de",
// or a locale-like value such as pt-BR or pt_BR. Unknown values fall back to English.
void set_language(const std::string& setting);
// The setting as last given ("auto" for an empty one), even when it fell back to English.
std::string language();
// The code of the language in use ("en" before any choice).
std::string effective_language();

// The text of a key in the language in use; an unknown key comes back as itself so that it
// shows on screen, a null key as "". The text stays valid for the life of the program.
const char* T(const char* key);

// The language in use is written right to left; false before any language is chosen.
bool rtl();

// All languages in the order of the settings page's list: by their own names, accents and case
// ignored (the catalogue's tables stay in code order).
const std::vector<Language>& languages();

// Checks a catalogue table: keys strictly ascending, an "en" row, and for every language a
// non-empty text for every key that keeps the English text's placeholders. Returns one line
// "<code>: <key>: <reason>" per fault, empty when the table is sound. The build refuses faulty
// PO files already; this lets the self-test confirm what actually got compiled in.
std::vector<std::string> check_catalogue(const char* const* keys, int key_count,
                                         const i18n_data::Lang* langs, int lang_count);
// The same for the tables built into the program.
std::vector<std::string> check_builtin_catalogue();

}  // namespace i18n
