#pragma once

#include "FileCore/FileItem.h"

#include <QIcon>
#include <QString>
#include <QTime>
#include <QUrl>
#include <optional>

namespace kestrove {

// How every view shows a file: icon, kind text, shown name, dates, sizes and
// folder titles. `kindText` may be called from any thread (it is the kind
// sort key of a listing); everything else is for the main thread.
namespace Format {

QIcon icon(const FileItem& item);
QString kindText(const FileItem& item);
QString displayName(const FileItem& item);
// "--", "Today at 14:05", "Yesterday at 09:12" or a medium date with a short time.
QString date(const std::optional<Date>& date);
QString date(const std::optional<Date>& date, const QDateTime& now);
// The same with the seconds ("Today at 14:05:09"): where two items were
// changed within a minute, which is newer still shows.
QString dateToTheSecond(const std::optional<Date>& date, const QDateTime& now);
// The locale's short time, without seconds where the locale's pattern has them.
QString shortTime(const QTime& time);
// The locale's short time with its seconds.
QString timeWithSeconds(const QTime& time);
QString sizeColumn(const FileItem& item, std::optional<int64_t> folderSize = std::nullopt);
// A byte count as file sizes are shown: "Zero bytes", "1 byte", "532 bytes",
// "12 KB", "1.2 MB", "3.45 GB" (decimal units).
QString byteCount(int64_t bytes);
// "Home" for the home folder (the fixture home of a screenshot run), else the folder's name.
QString folderTitle(const QUrl& folder);

} // namespace Format
} // namespace kestrove
