#pragma once

#include "FileOps/OperationRecord.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <Qt>
#include <cstdint>
#include <functional>
#include <optional>

class QThreadPool;

namespace kestrove {

// The five forms in which Copy Path writes a location; a menu item carries
// the raw value as its data.
enum class CopyPathStyle : uint8_t { posix = 0, tilde = 1, fileURL = 2, shellEscaped = 3, nameOnly = 4 };
// None for a raw value outside 0-4.
std::optional<CopyPathStyle> copyPathStyleFromRaw(int raw);

// The rules of the pane's file commands that need no pane: names, texts and
// the command tables. The commands themselves are in PaneFiles.
namespace PaneFileCommands {

// Every file command the pane answers to.
const QStringList& commands();
// The commands a pane keeps while it shows a server folder.
const QSet<QString>& remoteCommands();

// The text Copy Path writes for the URLs, one per line (no line feed after
// the last). Bytes, so that names that are not valid UTF-8 stay exact.
QByteArray pathText(const QList<QUrl>& urls, CopyPathStyle style, const QByteArray& home);

// The question asked before a rename changes or removes an extension; none
// when nothing is to be asked (a folder, the same extension, no old one).
struct ExtensionQuestion {
    QString message;
    QString keepButton;
    QString changeButton;
};
std::optional<ExtensionQuestion> extensionQuestion(const QString& oldName, const QString& newName,
                                                   bool isFolder);

// "Rename" for fewer than two items, else "Rename N Items…".
// The progress rows' titles: "Moving “a.txt” to the Trash", "Deleting 3 items".
QString trashTitle(const QList<QUrl>& items);
QString deleteTitle(const QList<QUrl>& items);
QString renameTitle(qsizetype count);
// The Delete Immediately question for these items.
QString deleteQuestion(const QList<QUrl>& items);

// How dropped items are placed: linked, moved or copied. `sameVolume` is
// asked only for a drop that names no operation of its own.
enum class DropMode : uint8_t { link, move, copy };
DropMode dropMode(Qt::DropAction operation, const std::function<bool()>& sameVolume);
// The dropped URLs a pane takes: local file URLs ("file:" with no host or
// "localhost") and server locations; anything else another program offers
// is left out.
QList<QUrl> acceptedDrops(const QList<QUrl>& urls);

// The folder an item lies in, and whether it is the pane's folder.
QUrl folderOf(const QUrl& item);
bool sameFolder(const QUrl& a, const QUrl& b);

// The result of file work done off the main thread.
struct Outcome {
    OperationRecordPtr record;
    QList<OperationRecord::Failure> failures;
    std::optional<QString> error; // the whole command failed
    FailureCause errorCause;      // and why, when `error` is set
    QList<QUrl> urls;             // what the work found or made
    bool answer = false;          // a yes-or-no the work found out
};
// Runs `work` on `pool` (the volume's it touches) and hands its outcome to
// `done` on the main thread. `done` always runs (records must reach the operation centre even
// when the pane that started the work is gone); it holds the pane weakly.
// An exception of ours thrown by `work` becomes `error`.
void offMain(QThreadPool* pool, std::function<Outcome()> work, std::function<void(const Outcome&)> done);

} // namespace PaneFileCommands
} // namespace kestrove
