#pragma once

// Shared inside the PDF engine only.

#include "Pdf/PdfTools.h"
#include "Support/PdfEditing.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove::PdfTools::Internal {

// “name”
QString quoted(const QString& name);
// The last path component of a URL.
QString nameOf(const QUrl& url);

// The PDF editor; throws unavailable when its module can't be loaded.
PdfEditing::Editor& editor();

// A document over a file that was checked to be a regular file (FIFOs and
// devices are refused); throws unreadable(name) when it doesn't open as a
// PDF and locked(name) when it needs a password that `password` isn't.
std::shared_ptr<PdfEditing::Document> load(const QUrl& url, const std::optional<QString>& password);

// The checked write shared by the engines: writes `pdf` under a temporary
// name in `folder` (see Written), protected with `password` as both the user
// and the owner password when there is one, puts it on disk, then opens the
// written file again and compares its page count with `expectedPages`. On
// any failure nothing is left and failed(failName) is thrown.
Written writeChecked(PdfEditing::Document& pdf, const QUrl& folder, const std::optional<QString>& password,
                     int expectedPages, const QString& failName);

// The same write at `path` (which must not exist yet), with no journal entry
// of its own: for files inside a scratch folder that has one.
void writeCheckedAt(PdfEditing::Document& pdf, const QByteArray& path, const std::optional<QString>& password,
                    int expectedPages, const QString& failName);
// Renames the finished file `from` as Written::publish does; the name given.
QUrl publishFile(const QByteArray& from, const QUrl& wanted, bool orNextFree);
// Puts the folder that holds `item` on disk (its new names).
void syncFolderOf(const QUrl& item);
// writeChecked into the folder of `target` (which must not exist yet), then
// published under that name. Throws failed(failName), leaving nothing.
void checkedWrite(PdfEditing::Document& pdf, const QUrl& target, const std::optional<QString>& password, int expectedPages,
                  const QString& failName);
// The same check for a file someone else wrote (the compressor's output).
bool checkWritten(const QUrl& target, const std::optional<QString>& password, int expectedPages);

// A one-page PDF in memory of a picture at its own size (one point a
// pixel), drawn upright; null when the picture can't be read.
std::shared_ptr<PdfEditing::Document> pictureAsPdf(const QUrl& picture);

// Rewrites the document with Ghostscript, its pictures recompressed and
// scaled down for `level` (none: the strongest general reduction), then
// writes it through `checkedWrite` to `target` with the document's own
// password and page count. A protected document reaches Ghostscript as a
// decrypted private copy; the password never appears on a command line.
bool reduce(const Document& document, const std::optional<Compression>& level, const QUrl& target);
// The same into a new file in `folder`, not yet published; invalid on failure.
Written reduceInto(const Document& document, const std::optional<Compression>& level, const QUrl& folder);

// Removes a file, ignoring failure.
void removeFile(const QUrl& url);

} // namespace kestrove::PdfTools::Internal
