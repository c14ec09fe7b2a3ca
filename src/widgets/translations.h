#pragma once
// Qt's own texts (standard buttons, file dialogs) in German, to match the
// rest of the program.

namespace kaldex {

// Loads Qt's German translations from the system; false when they are not
// installed (Qt's texts then stay English).
bool InstallGermanQtTranslations();

}  // namespace kaldex
