#pragma once

#include "FileCore/Search/SearchQuery.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrove {

// What the system and the browsers leave on a file: where it was downloaded
// from, which program downloaded it, when it was last opened, whether it is a
// screen capture and whether its content is only in the cloud. Paths are
// bytes; every read is bounded and never follows a link. Any thread.
namespace FileNotes {

// The 22 lower-case name beginnings of screenshots and screen recordings.
const QStringList& screenshotPrefixes();

bool isDataless(const QByteArray& path);
std::optional<DownloadSource> sourceOf(const QByteArray& path);
bool isScreenshot(const QByteArray& path, const QString& name);
std::optional<Date> lastOpened(const QByteArray& path);
// The date held in the bytes of a last-used note (16 bytes or more).
std::optional<Date> lastOpenedNote(const QByteArray& note);
QStringList whereFroms(const QByteArray& path);
std::optional<QString> quarantineAgent(const QByteArray& path);
// The raw value of an extended attribute (1 to 1,048,575 bytes), not following links.
std::optional<QByteArray> attribute(const char* name, const QByteArray& path);

} // namespace FileNotes
} // namespace kestrove
