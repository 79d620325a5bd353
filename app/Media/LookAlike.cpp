/*
 * Turns folders of pictures into groups of near-identical ones. `find` walks the folders, prints
 * each picture it can read as a 64-bit hash and hands the photos to `groups`. That sorts them by
 * date, because `join` may compare only neighbours in that order, and then lets `around` split
 * each joined cluster about the photos to keep, ranked by `best`. Apart from constant tables built
 * on first use, data passes only through arguments and results, and cancelling shows as an empty
 * optional until `find` turns it into an empty list.
 */
#include "Media/LookAlike.h"

#include "FileCore/DirectoryLister.h"
#include "Media/PictureFiles.h"
#include "Tools/EditInfo/PhotoDates.h"
#include "platform/FileUrl.h"

#include <QHash>
#include <QPainter>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

namespace kestrove::LookAlike {

namespace {

// The hash's side: brightness is sampled on a 32 × 32 grid and the lowest
// 8 × 8 frequencies of its cosine transform make the 64 bits.
constexpr int grid = 32;
constexpr int band = 8;
// Differing bits that make a distance of 1.
constexpr float bitsPerUnit = 20.0f;

// Row u holds the cosine of frequency u at the 32 sample centres, without normalising factors. Row
// 0 is all ones, so coefficient 0 becomes the plain sum of the brightness. The static is
// initialised once, even when several threads arrive together.
const std::array<std::array<double, grid>, band>& cosines() {
    static const auto table = [] {
        std::array<std::array<double, grid>, band> t{};
        for (int u = 0; u < band; ++u)
            for (int x = 0; x < grid; ++x)
                t[u][x] = std::cos((2 * x + 1) * u * M_PI / (2.0 * grid));
        return t;
    }();
    return table;
}

QList<FileItem> listing(const QUrl& folder) {
    // Listing errors end here, so one bad folder does not stop the walk in `candidates`.
    try {
        return DirectoryLister::list(folder);
    } catch (...) {
        return {}; // an unreadable folder counts as empty
    }
}

} // namespace

QList<FileItem> candidates(const QList<QUrl>& folders, qsizetype limit) {
    QList<FileItem> found;
    for (const QUrl& root : folders) {
        QList<QUrl> toDo{root};
        while (!toDo.isEmpty()) {
            // The limit is tested between folders, not between files, so the result can exceed it:
            // with a limit of 4000, 3999 found and 500 pictures in the next folder, 4499 come
            // back.
            if (found.size() >= limit) return found;
            const QUrl folder = toDo.takeLast();
            for (const FileItem& item : listing(folder)) {
                if (item.isHidden()) continue;
                if (item.kind == FileItem::Kind::folder) {
                    toDo.append(item.url());
                } else if (item.kind == FileItem::Kind::file && PhotoDates::isPicture(item.name) &&
                           !(item.flags & FileItem::datalessFlag) && item.size > smallestSkipped) {
                    found.append(item);
                }
            }
        }
    }
    return found;
}

// `pixels` is stored as given and is not measured from the thumbnail, which is usually smaller
// than the picture.
std::optional<FeaturePrint> featurePrint(const QImage& thumbnail, int64_t pixels) {
    if (thumbnail.isNull()) return std::nullopt;
    // Transparent parts count as white, as they show on a page.
    QImage flat(thumbnail.size(), QImage::Format_RGB32);
    // A new QImage holds uninitialised memory, so it must be filled before a partly transparent
    // thumbnail is drawn over it.
    flat.fill(Qt::white);
    {
        // The inner scope ends the painter before `flat` is read for scaling.
        QPainter painter(&flat);
        painter.drawImage(0, 0, thumbnail);
    }
    // Ignoring the aspect ratio puts a picture of any shape on the same grid, so a picture and its
    // resized copy give nearly the same samples.
    const QImage small = flat.scaled(grid, grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::array<std::array<double, grid>, grid> light{};
    for (int y = 0; y < grid; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < grid; ++x)
            light[y][x] = 0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x]);
    }
    const auto& c = cosines();
    std::array<double, band * band> coefficients{};
    for (int u = 0; u < band; ++u)
        for (int v = 0; v < band; ++v) {
            // The horizontal sum of a line is finished first and then weighted once by the
            // vertical cosine. u counts horizontal and v vertical frequencies.
            double sum = 0;
            for (int y = 0; y < grid; ++y) {
                double row = 0;
                for (int x = 0; x < grid; ++x)
                    row += light[y][x] * c[u][x];
                sum += row * c[v][y];
            }
            coefficients[u * band + v] = sum;
        }
    // The median of the frequencies without the average brightness (index 0).
    std::array<double, band * band - 1> ac{};
    std::copy(coefficients.begin() + 1, coefficients.end(), ac.begin());
    // Only the middle element is needed, so the 63 values are not fully sorted: index 31 has 31
    // values on either side. This reorders `ac`, which is why it is a copy; the bit positions
    // below depend on the order of `coefficients`.
    std::nth_element(ac.begin(), ac.begin() + ac.size() / 2, ac.end());
    const double median = ac[ac.size() / 2];
    // A hair above the median, so that a flat picture's rounding noise sets no bits.
    const double floor = median + 1e-6 * (std::abs(coefficients[0]) + 1.0);
    // For an all-white picture coefficient 0 is 1024 × 255 = 261,120, which puts the floor about
    // 0.26 above the median.
    uint64_t hash = 0;
    // Bit 0 stays clear, and at most 31 values can lie above the median, so two hashes differ in
    // at most 62 bits, a distance of 3.1.
    for (int k = 1; k < band * band; ++k)
        if (coefficients[k] > floor) hash |= uint64_t(1) << k;
    return FeaturePrint{hash, pixels};
}

std::optional<FeaturePrint> featurePrint(const QUrl& url) {
    int64_t pixels = 0;
    const std::optional<QImage> thumbnail = PictureFiles::thumbnail(FileUrl::path(url), thumbnailPixels, &pixels);
    if (!thumbnail) return std::nullopt;
    return featurePrint(*thumbnail, pixels);
}

// Ten differing bits give exactly 0.5 and still pass a threshold of 0.5; eleven give 0.55 and do
// not.
float distance(const FeaturePrint& a, const FeaturePrint& b) {
    return float(std::popcount(a.hash ^ b.hash)) / bitsPerUnit;
}

bool isDerived(const QString& name) {
    static const QStringList markers = {
        QStringLiteral("no-bg"),  QStringLiteral("nobg"),   QStringLiteral("compressed"), QStringLiteral("-min"),
        QStringLiteral("_min"),   QStringLiteral("edited"), QStringLiteral("-edit"),      QStringLiteral(" copy"),
        QStringLiteral("resized"), QStringLiteral("-small"), QStringLiteral("thumb"),     QStringLiteral("cutout"),
    };
    // The extension is cut off and the rest lowered, so "IMG_1 Copy.JPG" is searched as "img_1
    // copy" and matches " copy". A marker counts anywhere in the name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = (dot < 0 ? name : name.left(dot)).toLower();
    return std::any_of(markers.begin(), markers.end(), [&](const QString& m) { return base.contains(m); });
}

Group best(Group group) {
    // Scores run from 0 to 3, and the date weighs more: a dated photo with a derived name (2) goes
    // before an undated one with an original name (1). Full ties keep their incoming order, since
    // the sort is stable.
    const auto score = [](const Photo& p) { return (p.taken ? 2 : 0) + (isDerived(p.item.name) ? 0 : 1); };
    std::stable_sort(group.begin(), group.end(), [&](const Photo& a, const Photo& b) {
        if (score(a) != score(b)) return score(a) > score(b);
        if (a.pixels != b.pixels) return a.pixels > b.pixels;
        if (a.item.size != b.item.size) return a.item.size > b.item.size;
        return a.item.created < b.item.created;
    });
    return group;
}

std::optional<QList<QList<int>>> join(int count, const std::function<bool(int, int)>& alike,
                                      const CancelTest& isCancelled) {
    // Disjoint sets: each index starts as its own root, and a root is an index that is its own
    // parent.
    std::vector<int> parent(size_t(std::max(count, 0)));
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](int i) {
        while (parent[i] != i) {
            // Pointing each visited index at its grandparent shortens the chain for later lookups.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    const int window = count <= compareAllUpTo ? count : comparisonWindow;
    for (int i = 0; i < count; ++i) {
        if (isCancelled && isCancelled()) return std::nullopt;
        // The sum is made in 64 bits and capped at the last index. With 2000 photos, photo 100
        // meets 101 to 160, and photo 1990 only 1991 to 1999.
        const int last = int(std::min<int64_t>(count - 1, int64_t(i) + window));
        for (int j = i + 1; j <= last; ++j) {
            if (!alike(i, j)) continue;
            const int a = root(i);
            const int b = root(j);
            // The larger root goes under the smaller, so parents never exceed their children and
            // no cycle can form.
            if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
    }
    QList<QList<int>> groups;
    QHash<int, qsizetype> slot; // root → index in `groups`
    // Going upwards gives ascending members and orders the clusters by first member. Photos
    // without a partner get a cluster too, removed at the end.
    for (int i = 0; i < count; ++i) {
        const int r = root(i);
        auto it = slot.find(r);
        if (it == slot.end()) {
            it = slot.insert(r, groups.size());
            groups.append(QList<int>());
        }
        groups[*it].append(i);
    }
    groups.removeIf([](const QList<int>& g) { return g.size() < 2; });
    return groups;
}

QList<Group> around(const Group& cluster, float threshold) {
    QList<Group> made;
    Group left = best(cluster);
    // Each round takes at least the kept photo out, so the loop ends. Say A–B and B–C are 0.4
    // apart, A–C 0.7, and the threshold is 0.5: if A is best it takes B, and C is dropped alone;
    // if B is best it takes both.
    while (left.size() > 1) {
        const Photo kept = left.takeFirst();
        Group group{kept};
        Group farther;
        for (const Photo& photo : left)
            (distance(kept.print, photo.print) <= threshold ? group : farther).append(photo);
        if (group.size() > 1) made.append(group);
        left = farther; // still best first
    }
    return made;
}

QList<Group> find(const QList<QUrl>& folders, float threshold, qsizetype limit, const CancelTest& isCancelled,
                  const Progress& progress) {
    const QList<FileItem> found = candidates(folders, limit);
    const int count = int(found.size());
    QList<Photo> photos;
    for (int i = 0; i < count; ++i) {
        // The first cancel test comes after the whole folder walk, then one comes before each
        // picture.
        if (isCancelled && isCancelled()) return {};
        if (progress) progress(i, count);
        const FileItem& item = found[i];
        const std::optional<FeaturePrint> print = featurePrint(item.url());
        // A picture without a print is left out, yet it still counts in the progress total.
        if (!print) continue;
        photos.append(Photo{item, print->pixels, PhotoDates::dateTaken(item.url()), *print});
    }
    return groups(photos, threshold, isCancelled).value_or(QList<Group>());
}

std::optional<QList<Group>> groups(const QList<Photo>& photos, float threshold,
                                   const CancelTest& isCancelled) {
    // Date order: taken, else modified, earliest first.
    std::vector<int> order(size_t(photos.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return photos[a].taken.value_or(photos[a].item.modified) < photos[b].taken.value_or(photos[b].item.modified);
    });
    const std::optional<QList<QList<int>>> joined = join(
        int(order.size()),
        [&](int i, int j) { return distance(photos[order[i]].print, photos[order[j]].print) <= threshold; },
        isCancelled);
    if (!joined) return std::nullopt;

    QList<Group> made;
    for (const QList<int>& members : *joined) {
        QList<int> examined;
        // Back from date positions to indexes in `photos`. Sorting them lets ties in `best` fall
        // to the photo examined first.
        for (int m : members)
            examined.append(order[size_t(m)]);
        std::sort(examined.begin(), examined.end()); // the order in which they were examined
        Group cluster;
        for (int index : examined)
            cluster.append(photos[index]);
        made += around(cluster, threshold);
    }
    // Bytes freed when all but the first photo go: sizes of 5, 3 and 2 MB save 5 MB.
    const auto saving = [](const Group& g) {
        int64_t bytes = 0;
        for (qsizetype i = 1; i < g.size(); ++i)
            bytes += g[i].item.size;
        return bytes;
    };
    std::stable_sort(made.begin(), made.end(),
                     [&](const Group& a, const Group& b) { return saving(a) > saving(b); });
    return made;
}

} // namespace kestrove::LookAlike
