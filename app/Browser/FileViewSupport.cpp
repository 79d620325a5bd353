/*
 * Asks for a new name in a modal question and passes the answer to the view's host.
 */
#include "Browser/FileViewSupport.h"

#include "Browser/FileView.h"
#include "Design/Modal.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>

namespace kestrove::FileViewSupport {

void renameWithDialog(FileView& view, QWidget* parent, const FileItem& item, bool focusField) {
    PaneAlert alert;
    alert.messageText = QObject::tr("Rename “%1”").arg(item.name);
    auto* field = new QLineEdit(item.name);
    field->setFixedSize(280, 24);
    alert.accessoryView = field;
    alert.addButton(QObject::tr("Rename"));
    alert.addButton(QObject::tr("Cancel"));
    alert.layout();
    if (focusField) {
        alert.panel()->initialFirstResponder = field;
        field->selectAll();
    }
    // Becomes null if the field is deleted along with the question; the text read beforehand then
    // stands in.
    const QPointer<QLineEdit> answer = field;
    const QString text = field->text();
    const int code = alert.run(parent ? parent->window() : nullptr);
    if (code != PaneAlert::firstButton) return;
    // Looked up after the question closes, because the pane may have gone while it was open.
    FileViewHost* host = view.host();
    if (!host) return;
    host->rename(item, answer ? answer->text() : text);
}

} // namespace kestrove::FileViewSupport
