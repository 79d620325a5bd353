#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kestrove {

// The differences between two texts, line by line: a shortest edit script by
// the O(ND) greedy algorithm with linear space (the middle-snake split), so
// that two files that differ little are compared fast whatever their length.
namespace LineDiff {

enum class Op : uint8_t { same = 0, removed = 1, added = 2 };

// One line of the unified script: kept (both indices), removed (old index
// only) or added (new index only). Indices count from 0. In each changed
// stretch the removed lines come before the added ones.
struct Edit {
    Op op = Op::same;
    int oldIndex = -1;
    int newIndex = -1;
    bool operator==(const Edit&) const = default;
};

QList<Edit> diff(const QStringList& oldLines, const QStringList& newLines);

// One line of a side-by-side view: the old line on the left, the new line on
// the right. A changed stretch pairs its removed and added lines in order;
// the longer side runs on against empty cells (-1).
struct Pair {
    Op op = Op::same; // same; removed or added when only one side has a line; a changed pair is `added`
                      // with both indices set
    int oldIndex = -1;
    int newIndex = -1;
    bool operator==(const Pair&) const = default;
};
QList<Pair> sideBySide(const QList<Edit>& edits);

// The lines of a text: split at "\n" (a "\r" before it is dropped); a final
// newline ends the last line and adds no empty one.
QStringList splitLines(const QString& text);

// Whether bytes look like something other than text: a NUL byte among the
// first 8 KiB.
bool isBinary(const QByteArray& bytes);

} // namespace LineDiff
} // namespace kestrove
