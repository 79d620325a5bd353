#pragma once

#include "FileOps/OperationRecord.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QMimeData;
class QObject;

namespace kestrove {

class OperationCenter;

// File URLs on the desktop clipboard, in the forms other Linux file managers
// read and write: "text/uri-list", GNOME's "x-special/gnome-copied-files"
// ("copy" or "cut", then one URI per line) and KDE's
// "application/x-kde-cutselection" ("1" after a cut), with the paths as
// plain text. URIs are percent-encoded bytes, so names that are not valid
// UTF-8 survive. Main thread only.
namespace FileClipboard {

inline constexpr const char* uriListType = "text/uri-list";
inline constexpr const char* gnomeCopiedFilesType = "x-special/gnome-copied-files";
inline constexpr const char* kdeCutSelectionType = "application/x-kde-cutselection";
// Items on a saved server: their "kestrove-remote:" URLs, one per line. Only
// this program reads them; a paste transfers them as a drop of them would.
inline constexpr const char* serverItemsType = "application/x-kestrove-server-items";

// The clipboard content for files; the caller owns it. Server items go
// under serverItemsType (with their server paths as plain text), local
// files under the desktop's types.
QMimeData* mimeData(const QList<QUrl>& urls, bool cut);
// The local files the content holds (other URIs are left out), in order.
QList<QUrl> urls(const QMimeData* data);
// The server items the content holds (serverItemsType), in order.
QList<QUrl> serverURLs(const QMimeData* data);
// Whether the files were cut (either desktop's marker).
bool isCut(const QMimeData* data);

// "file:///…" with every byte outside the unreserved set percent-encoded.
QByteArray uri(const QUrl& fileURL);
// The file URL of a "file:" URI with an empty or "localhost" host; none otherwise.
std::optional<QUrl> fileURL(const QByteArray& uri);

// The general clipboard. An empty list leaves it as it was.
void write(const QList<QUrl>& urls, bool cut);
// The local files, then the server items.
QList<QUrl> read();
bool wasCut();
// After a moving paste, so cut files are pasted once.
void clear();

// The pane's Paste item: "Paste Item", "Paste 3 Items", or "Paste" without files.
QString pasteTitle(qsizetype count);
// What a pane's Paste (and Paste and Move, `alwaysMove`) does: the files
// on the clipboard are moved when they were cut, else copied, into the
// folder, and the clipboard is cleared once a move has started; without
// files a picture or text becomes a new file, recorded. `select` gets what
// was made; `beep` runs when there was nothing to paste.
void paste(OperationCenter& center, const QUrl& folder, bool alwaysMove,
           std::function<void(const QList<QUrl>&)> select, std::function<void()> beep);

} // namespace FileClipboard

// A picture or text on the clipboard turned into a new file ("Pasted
// Image.png", "Pasted Text.txt") when Paste finds no files.
namespace PasteAsFile {

struct Payload {
    QString name; // "Pasted Image.png" or "Pasted Text.txt"
    QByteArray data;
};

// What the clipboard offers, copied on the main thread; decoded on a worker.
struct Source {
    QByteArray png;
    QByteArray tiff;
    QImage image;
    std::optional<QString> text;
};
Source source(const QMimeData* data);

// A picture or plain text is there.
bool canWrite(const QMimeData* data);
// Any thread: PNG data, else TIFF converted to PNG, else a picture as PNG,
// else the text as UTF-8; none when there is nothing of these.
std::optional<Payload> payload(const Source& source);
std::optional<Payload> payload(const QMimeData* data);
// Any thread: writes the payload into the folder under a free name (never
// over an existing item); the record of kind other with one created step, or
// null when it could not be written.
OperationRecordPtr write(const Payload& payload, const QUrl& folder);
// Takes the content on the main thread, decodes and writes it on a worker and calls
// `done` on the main thread (null: nothing written) while `context` lives.
void writeInBackground(const QMimeData* data, const QUrl& folder, QObject* context,
                       std::function<void(const OperationRecordPtr&)> done);

} // namespace PasteAsFile
} // namespace kestrove
