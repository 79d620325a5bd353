/*
 * Compares two lists of lines and lays the result out for display. Lines are first turned into
 * numbers, so the search compares integers; it then halves the problem at a point on a shortest
 * path until one side of a box is empty, setting a flag for each line removed or added. The flags
 * are merged into one ordered list of edits, which can in turn be paired into rows of old beside
 * new. An index of -1 stands for a side without a line.
 */
#include "FileOps/Sync/LineDiff.h"

#include <QHash>
#include <algorithm>
#include <vector>

namespace kestrove::LineDiff {

namespace {

// Marks the lines of `a` that are removed and of `b` that are added in a
// shortest edit script, working on line numbers (equal lines, equal numbers).
class Differ {
public:
    // The lists are held by reference and must outlive the object.
    Differ(const std::vector<int>& a, const std::vector<int>& b)
        : removed(a.size(), false), added(b.size(), false), m_a(a), m_b(b) {}

    void run() { compare(0, int(m_a.size()), 0, int(m_b.size())); }

    std::vector<bool> removed;
    std::vector<bool> added;

private:
    void compare(int aLo, int aHi, int bLo, int bHi) {
        while (aLo < aHi && bLo < bHi && m_a[size_t(aLo)] == m_b[size_t(bLo)]) {
            ++aLo;
            ++bLo;
        }
        // Stops at the lines already taken from the front, so a line is never matched twice.
        while (aLo < aHi && bLo < bHi && m_a[size_t(aHi - 1)] == m_b[size_t(bHi - 1)]) {
            --aHi;
            --bHi;
        }
        if (aLo == aHi || bLo == bHi) {
            markAll(aLo, aHi, bLo, bHi);
            return;
        }
        const auto split = middle(aLo, aHi, bLo, bHi);
        // A split on a corner would make one half the whole box again and the recursion endless,
        // so the box is marked as changed instead.
        if (!split || (split->first == aLo && split->second == bLo) ||
            (split->first == aHi && split->second == bHi)) {
            markAll(aLo, aHi, bLo, bHi);
            return;
        }
        compare(aLo, split->first, bLo, split->second);
        compare(split->first, aHi, split->second, bHi);
    }

    void markAll(int aLo, int aHi, int bLo, int bHi) {
        for (int i = aLo; i < aHi; ++i)
            removed[size_t(i)] = true;
        for (int j = bLo; j < bHi; ++j)
            added[size_t(j)] = true;
    }

    // A point on a shortest path through the box: the end of the middle
    // snake, found by running the search from both corners until they meet.
    std::optional<std::pair<int, int>> middle(int aLo, int aHi, int bLo, int bHi) {
        const int n = aHi - aLo;
        const int m = bHi - bLo;
        const int maxD = (n + m + 1) / 2;
        const int offset = maxD;
        // Diagonal k (old lines used minus new lines used) is kept at offset + k. With d at most
        // maxD - 1, the highest neighbour read is 2 * maxD, which fits.
        const int length = 2 * maxD + 2;
        m_forward.assign(size_t(length), -1);
        m_backward.assign(size_t(length), -1);
        // Lets step 0 read its start from diagonal 1, giving x = 0 without a special case; -1
        // elsewhere means not reached yet.
        m_forward[size_t(offset + 1)] = 0;
        m_backward[size_t(offset + 1)] = 0;
        const int delta = n - m;
        // The parity of delta is that of the number of edits. An odd total is met after a forward
        // step (d + d - 1 edits), an even one after a backward step (d + d), so each search tests
        // for a meeting only in its own case.
        const bool front = (delta % 2) != 0;
        int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        const auto a = [&](int i) { return m_a[size_t(aLo + i)]; };
        const auto b = [&](int j) { return m_b[size_t(bLo + j)]; };
        for (int d = 0; d < maxD; ++d) {
            for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                const int k1o = offset + k1;
                // Takes the neighbour that got further: from k + 1 a new line is added and x
                // stays, from k - 1 an old line is removed and x grows by one. The outermost
                // diagonals have only one neighbour to come from.
                int x1 = (k1 == -d || (k1 != d && m_forward[size_t(k1o - 1)] < m_forward[size_t(k1o + 1)]))
                             ? m_forward[size_t(k1o + 1)]
                             : m_forward[size_t(k1o - 1)] + 1;
                int y1 = x1 - k1;
                while (x1 < n && y1 < m && a(x1) == b(y1)) {
                    ++x1;
                    ++y1;
                }
                m_forward[size_t(k1o)] = x1;
                // Past the edge of the box, so later rounds leave out the outer diagonals on this
                // side.
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    // The same diagonal counted from the far corner: with n = 5 and m = 2, delta
                    // is 3 and forward diagonal 1 is backward diagonal 2.
                    const int k2o = offset + delta - k1;
                    if (k2o >= 0 && k2o < length && m_backward[size_t(k2o)] != -1) {
                        const int x2 = n - m_backward[size_t(k2o)];
                        if (x1 >= x2) return std::pair{aLo + x1, bLo + y1};
                    }
                }
            }
            for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                const int k2o = offset + k2;
                int x2 = (k2 == -d || (k2 != d && m_backward[size_t(k2o - 1)] < m_backward[size_t(k2o + 1)]))
                             ? m_backward[size_t(k2o + 1)]
                             : m_backward[size_t(k2o - 1)] + 1;
                int y2 = x2 - k2;
                while (x2 < n && y2 < m && a(n - x2 - 1) == b(m - y2 - 1)) {
                    ++x2;
                    ++y2;
                }
                m_backward[size_t(k2o)] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    const int k1o = offset + delta - k2;
                    if (k1o >= 0 && k1o < length && m_forward[size_t(k1o)] != -1) {
                        const int x1 = m_forward[size_t(k1o)];
                        const int y1 = offset + x1 - k1o;
                        if (x1 >= n - x2) return std::pair{aLo + x1, bLo + y1};
                    }
                }
            }
        }
        // The searches never met, which means the box has no line in common.
        return std::nullopt;
    }

    const std::vector<int>& m_a;
    const std::vector<int>& m_b;
    // Refilled by each middle() call, which is done with them before compare() recurses, so all
    // levels can share them.
    std::vector<int> m_forward;
    std::vector<int> m_backward;
};

} // namespace

QList<Edit> diff(const QStringList& oldLines, const QStringList& newLines) {
    // Equal lines get equal numbers.
    QHash<QString, int> numbers;
    std::vector<int> a, b;
    a.reserve(size_t(oldLines.size()));
    for (const QString& line : oldLines) {
        auto it = numbers.constFind(line);
        // The size before the insertion is the next free number: old x,y,x gives 0,1,0, and new
        // y,z then gives 1,2.
        if (it == numbers.cend()) it = numbers.insert(line, int(numbers.size()));
        a.push_back(*it);
    }
    b.reserve(size_t(newLines.size()));
    for (const QString& line : newLines) {
        auto it = numbers.constFind(line);
        if (it == numbers.cend()) it = numbers.insert(line, int(numbers.size()));
        b.push_back(*it);
    }
    Differ differ(a, b);
    differ.run();

    QList<Edit> edits;
    edits.reserve(qsizetype(std::max(a.size(), b.size())));
    int i = 0, j = 0;
    const int n = int(a.size()), m = int(b.size());
    while (i < n || j < m) {
        // Removals are taken before additions, so a replaced stretch lists its old lines first.
        // Unmarked lines pair up in order, which is why the last branch can advance both sides.
        if (i < n && differ.removed[size_t(i)]) {
            edits.append({Op::removed, i++, -1});
        } else if (j < m && differ.added[size_t(j)]) {
            edits.append({Op::added, -1, j++});
        } else {
            edits.append({Op::same, i++, j++});
        }
    }
    return edits;
}

QList<Pair> sideBySide(const QList<Edit>& edits) {
    QList<Pair> pairs;
    qsizetype at = 0;
    while (at < edits.size()) {
        if (edits[at].op == Op::same) {
            pairs.append({Op::same, edits[at].oldIndex, edits[at].newIndex});
            ++at;
            continue;
        }
        // A stretch of changes up to the next equal line is gathered whole, then paired by
        // position.
        QList<int> removedLines, addedLines;
        while (at < edits.size() && edits[at].op != Op::same) {
            if (edits[at].op == Op::removed)
                removedLines.append(edits[at].oldIndex);
            else
                addedLines.append(edits[at].newIndex);
            ++at;
        }
        const qsizetype count = std::max(removedLines.size(), addedLines.size());
        for (qsizetype k = 0; k < count; ++k) {
            const int oldIndex = k < removedLines.size() ? removedLines[k] : -1;
            const int newIndex = k < addedLines.size() ? addedLines[k] : -1;
            // A row with both indexes is a replaced line and carries Op::added. Three removed and
            // one added line give one such row, then two Op::removed rows with -1 for the new
            // side.
            pairs.append({newIndex < 0 ? Op::removed : Op::added, oldIndex, newIndex});
        }
    }
    return pairs;
}

QStringList splitLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    // The piece after a final newline is not a line: "a\n" and "a" both give one line, and empty
    // text gives none.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    // One carriage return is dropped from each line, so CRLF and LF texts compare equal.
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return lines;
}

bool isBinary(const QByteArray& bytes) {
    // Only the first 8192 bytes count: a later zero byte goes unnoticed, and empty input is not
    // binary.
    return bytes.left(8192).contains('\0');
}

} // namespace kestrove::LineDiff
