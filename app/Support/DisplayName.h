#pragma once

#include <QString>

namespace kestrove {

// File names as drawn: nothing in a name may pass for something else.
// Characters that draw nothing or change how the text around them runs
// become visible marks: control characters (a line break, a tab …) their
// control pictures ("␊", "␉", "␡") or "⟨U+0085⟩", and direction, joining and
// other format characters their short names ("⟨RLO⟩", "⟨ZWSP⟩", "⟨BOM⟩"),
// or "⟨U+xxxx⟩". Bytes that are no UTF-8 show as U+FFFD.
namespace DisplayName {

// The name with its marks.
QString visible(const QString& name);
// The name with its marks, inside a first-strong isolate (U+2068 … U+2069),
// so that its direction reaches neither side of it.
QString shown(const QString& name);
// A sentence that quotes names between “ and ”: each quoted name is shown
// (marks, isolate); elsewhere the direction and format characters become
// marks as well, while the sentence's own line breaks stay.
QString quoted(const QString& text);
// A text as a window's title takes it: a "[*]" (where the toolkit would put
// a mark of unsaved changes, and otherwise takes it out) stays as written.
QString windowTitle(const QString& text);
// What a window's title bar shows of its title (as `windowTitle` gives it,
// or not): a doubled "[*]" is one, a lone one is taken out (no window here
// marks unsaved changes).
QString titleShown(const QString& windowTitle);
// A text as a tool tip takes it: one that would be read as markup ("<b>…")
// is given as plain text, so a name in it is drawn as written.
QString tip(const QString& text);

} // namespace DisplayName
} // namespace kestrove
