/*
 * Builds an application-modal dialog around a completing path field and hands the accepted path to
 * the caller's callback. The text accepted last is kept in the user defaults under lastKey, so a
 * call without a starting text begins from it. Cancelling, or accepting only blanks, leaves the
 * stored text as it was and skips the callback.
 */
#include "App/GoToFolder.h"

#include "Support/Preferences.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrove {

namespace GoToFolder {

void ask(QWidget* parent, const std::optional<QUrl>& base, const std::optional<QString>& text,
         const std::function<void(const QUrl&, const QString&)>& then) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("GoToFolderDialog"));
    dialog.setWindowTitle(L("Go to Folder"));
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(L("Go to Folder"), &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(L("Type a path. Tab completes it; ~ is your home folder."), &dialog));
    auto* field = new CompletingField(&dialog);
    field->base = base;
    field->setFixedSize(360, 24);
    field->setText(text.value_or(UserDefaults::standard().stringValue(lastKey)));
    if (text) field->selectAll();
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(L("Go"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(L("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    // exec() returns once the dialog is closed, but the dialog lives on this stack frame, so its
    // field can still be read below.
    if (dialog.exec() != QDialog::Accepted) return;
    const QString typed = field->text().trimmed();
    if (typed.isEmpty()) return;
    // Stored as typed rather than resolved, so a path with ~ comes back in the same form next
    // time.
    UserDefaults::standard().setValue(lastKey, typed);
    then(CompletingField::resolve(typed, base), typed);
}

} // namespace GoToFolder
} // namespace kestrove
