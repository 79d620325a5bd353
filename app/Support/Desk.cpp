#include "Support/Desk.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>

namespace kestrove {

namespace {

Desk*& deskInUse() {
    static Desk desktop;
    static Desk* inUse = &desktop;
    return inUse;
}

} // namespace

Desk& Desk::shared() {
    return *deskInUse();
}

Desk::Use::Use(Desk& desk) : m_previous(deskInUse()) {
    deskInUse() = &desk;
}

Desk::Use::~Use() {
    deskInUse() = m_previous;
}

void Desk::beep() {
    QApplication::beep();
}

QList<QUrl> Desk::choose(const FileQuestion& question) {
    QFileDialog dialog(question.parent, question.title, question.startFolder);
    switch (question.pick) {
    case FileQuestion::Pick::file:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FileQuestion::Pick::files:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case FileQuestion::Pick::folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    if (!question.acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, question.acceptLabel);
    if (question.showHidden) dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (question.windowModal) dialog.setWindowModality(question.parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedUrls();
}

void Desk::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

} // namespace kestrove
