#pragma once

#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// Finds groups of photos that look alike although their bytes differ: the
// same shot saved twice, resized, recompressed, edited or cut out. Pictures
// are compared by a perceptual hash of a small thumbnail; every photo of a
// group is alike to the group's photo to keep. Every function runs to
// completion on the caller's thread; none keeps state.
namespace LookAlike {

// A picture's fingerprint: a 64-bit perceptual hash of its thumbnail (the
// signs of the low frequencies of its brightness against their median), and
// the picture's pixel count.
struct FeaturePrint {
    uint64_t hash = 0;
    int64_t pixels = 0;
    bool operator==(const FeaturePrint&) const = default;
};

// One member of a group.
struct Photo {
    FileItem item;
    int64_t pixels = 0;         // width × height of the first image; 0 when unknown
    std::optional<Date> taken;  // when the photo was taken
    FeaturePrint print;
    bool operator==(const Photo&) const = default;
};
// Two or more photos, the one to keep first.
using Group = QList<Photo>;

using CancelTest = std::function<bool()>;
// (index of the picture about to be examined, number of candidates)
using Progress = std::function<void(int index, int count)>;

// What callers pass: the distance up to which two photos count as alike (on
// this hash's scale 0.5 is ten differing bits of 64), and the number of
// candidates after which no further folder is listed.
inline constexpr float alikeThreshold = 0.5f;
inline constexpr qsizetype candidateLimit = 4000;
// Up to this many photos every pair is compared; above it each photo meets
// only `comparisonWindow` successors in date order.
inline constexpr int compareAllUpTo = 1500;
inline constexpr int comparisonWindow = 60;
// Pictures of this size or smaller are never candidates.
inline constexpr int64_t smallestSkipped = 1024;
// Thumbnails are made with this longest side, never larger.
inline constexpr int thumbnailPixels = 512;

// The groups of look-alike photos below the folders, largest saving first,
// each best first; an empty list when cancelled.
QList<Group> find(const QList<QUrl>& folders, float threshold = alikeThreshold,
                  qsizetype limit = candidateLimit, const CancelTest& isCancelled = {},
                  const Progress& progress = {});

// The candidate pictures below the folders, depth first: visible regular
// photo files over 1,024 bytes whose contents are on the disk. Hidden items
// and what lies in hidden folders and packages are left out. Once `limit`
// candidates are found no further folder is listed.
QList<FileItem> candidates(const QList<QUrl>& folders, qsizetype limit);

// The print of a picture file; none when it cannot be read or printed.
std::optional<FeaturePrint> featurePrint(const QUrl& url);
// The print of a decoded thumbnail (any size; it is reduced here).
std::optional<FeaturePrint> featurePrint(const QImage& thumbnail, int64_t pixels);
// Smaller is more alike; identical prints give 0.
float distance(const FeaturePrint& a, const FeaturePrint& b);

// Whether a file name names a derived copy ("IMG_1 copy.jpg", "logo-min.png").
bool isDerived(const QString& name);
// The group ordered best first: a date taken and an original name score,
// then more pixels, a larger file, an earlier creation date.
Group best(Group group);

// Joins photos 0 … count − 1 (in date order) whose pairs are alike into
// clusters through chains of alike pairs; with more than `compareAllUpTo`
// photos each meets only its `comparisonWindow` successors. Returns the
// clusters of two or more as member indexes in ascending order, clusters in
// the order of their first member; none when cancelled. A chain may join
// photos far apart: `around` makes groups of a cluster.
std::optional<QList<QList<int>>> join(int count, const std::function<bool(int, int)>& alike,
                                      const CancelTest& isCancelled = {});

// Splits a cluster into groups around photos to keep: the best photo left
// (see `best`) takes every other photo left within `threshold` of it; the
// photos farther away make further groups the same way. Groups of one are
// dropped; each group comes best first.
QList<Group> around(const Group& cluster, float threshold);

// The groups `find` makes of printed photos (each with its print): joined
// in date order (photos with a date taken by it, others by their
// modification date), split `around` the photos to keep, largest saving
// first; none when cancelled.
std::optional<QList<Group>> groups(const QList<Photo>& photos, float threshold,
                                   const CancelTest& isCancelled = {});

} // namespace LookAlike
} // namespace kestrove
