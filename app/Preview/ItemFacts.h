#pragma once

#include "Design/InspectorParts.h"
#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrove {

// What the preview card and the gallery say about items: the kind badge, a
// picture's pixel size, the fact rows of one item and the summary of several.
namespace ItemFacts {

// The extension in capitals when it has 1 to 5 characters (files only), else
// the word of the item's category in capitals ("FOLDER", "FILE" …).
QString badge(const FileItem& item);
// "4032 × 3024": a local picture's pixel size from its header, turned for
// the rotated orientations (5 to 8); none for anything else or a cloud-only
// file. Reads the file: call on a worker.
std::optional<QString> dimensions(const FileItem& item);
// The text of a pixel size, width and height swapped when `rotated`.
QString dimensionsText(int64_t width, int64_t height, bool rotated);
// "1 item", "0 items", "1,234 items".
QString itemCount(int64_t count);
// Kind; for a folder Contains (`peekCount`, the count of a current peek,
// else the listing's entry count) and Size when measured, else Size;
// Dimensions when given; Modified, Created, Where (the home folder as "~").
QList<Fact> facts(const FileItem& item, const std::optional<QString>& dimensions = std::nullopt,
                  std::optional<int64_t> peekCount = std::nullopt);
// The five largest categories with their counts, then the total Size
// (folders count with their measured size, else nothing).
QList<Fact> summary(const QList<FileItem>& items);
// The category first in the summary (the other category for no items).
Theme::Category leadingCategory(const QList<FileItem>& items);

} // namespace ItemFacts
} // namespace kestrove
