#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace kestrove {

// The program's texts in the user's language: the translations installed
// beside the program (<prefix>/share/kestrove/translations/kestrove_<locale>.qm)
// and Qt's own (its dialogs' buttons), and the layout direction of the
// language, so a right-to-left language mirrors every window.
namespace Translations {

// Where the program's translations are installed: share/kestrove/translations
// under the prefix the program runs from.
QString folder();
// Loads the translations that match the locale (the closest first: "de_AT",
// then "de") and sets the application's layout direction from the locale's
// writing direction. Loading again replaces the earlier ones. Main thread;
// after the application object is made. The names of the files loaded.
QStringList install(const QLocale& locale = QLocale(), const QString& from = folder());

} // namespace Translations
} // namespace kestrove
