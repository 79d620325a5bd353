#include "Operations/ConflictQuestion.h"

#include "Design/Modal.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QCheckBox>

namespace kestrove {
namespace ConflictQuestion {

Texts texts(const Conflict& conflict) {
    Texts t;
    const QString name = FileName::displayText(FileUrl::lastComponent(conflict.existing));
    t.message = L("An item named \u201C%1\u201D already exists in this location.", name);
    if (conflict.sourceModified && conflict.existingModified) {
        const QString added = Format::date(conflict.sourceModified),
                      there = Format::date(conflict.existingModified);
        t.informative =
            *conflict.sourceModified < *conflict.existingModified
                ? L("The one you're adding was modified %1; the one already there was modified "
                    "%2.\n\nReplacing moves the existing item to the Trash. The existing item is newer.",
                    added, there)
                : L("The one you're adding was modified %1; the one already there was modified "
                    "%2.\n\nReplacing moves the existing item to the Trash.",
                    added, there);
    } else {
        t.informative = L("Do you want to replace it with the one you're moving?");
    }
    t.buttons = {L("Keep Both"), L("Stop"), L("Replace"), L("Skip")};
    if (conflict.sourceIsFolder && conflict.existingIsFolder) t.buttons.append(L("Merge"));
    return t;
}

ConflictAnswer answer(int index, bool applyToAll) {
    switch (index) {
    case 0:
        return {ConflictChoice::keepBoth, applyToAll};
    case 2:
        return {ConflictChoice::replace, applyToAll};
    case 3:
        return {ConflictChoice::skip, applyToAll};
    case 4:
        return {ConflictChoice::merge, applyToAll};
    default:
        return {ConflictChoice::stop, false};
    }
}

ConflictAnswer ask(const Conflict& conflict) {
    const Texts t = texts(conflict);
    PaneAlert alert;
    alert.alertStyle = PaneAlert::Style::warning;
    alert.messageText = t.message;
    alert.informativeText = t.informative;
    for (const QString& title : t.buttons)
        alert.addButton(title);
    alert.showsSuppressionButton = true;
    alert.suppressionButton()->setText(L("Apply to all"));
    const int code = alert.run(QApplication::activeWindow());
    return answer(code - PaneAlert::firstButton, alert.suppressionButton()->isChecked());
}

} // namespace ConflictQuestion
} // namespace kestrove
