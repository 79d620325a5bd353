#pragma once

#include "Design/InspectorParts.h"
#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// The extra facts of one local file, read from the file itself: dimensions,
// camera and place from a picture's metadata (exiv2), duration and codecs of
// sounds and films (ffprobe, a child process with a time limit), pages,
// author and version of PDFs (QtPdf) and where a download came from
// (`user.xdg.origin.url`). Reading touches the disk and may be slow on a
// large or hostile file: call read() on a worker only, never on the main
// thread.
namespace FileFacts {

// Which file the facts were read from: a file replaced or changed meanwhile
// has another identity than the record the inspector shows.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    Date modified;
    bool operator==(const Identity&) const = default;
};
// Whether facts read from `identity` belong to the record `item`.
bool matches(const Identity& identity, const FileItem& item);

struct Location {
    double latitude = 0;  // north positive
    double longitude = 0; // east positive
    bool operator==(const Location&) const = default;
};

// What the sources gave, before formatting.
struct Raw {
    std::optional<int64_t> pixelWidth;
    std::optional<int64_t> pixelHeight;
    std::optional<double> durationSeconds;
    std::optional<int64_t> pages;
    std::optional<QString> cameraMake;
    std::optional<QString> cameraModel;
    QStringList codecs;
    QStringList authors;
    QStringList whereFroms;
    std::optional<QString> version;
    std::optional<Location> location;
};

// The facts in their fixed order: "Dimensions", "Duration", "Pages",
// "Camera", "Codecs", "Author", "From", "Version"; each only when present.
QList<Fact> facts(const Raw& raw);
// "1:00", "59:59", "1:00:00" (whole seconds, halves away from zero).
QString duration(double seconds);
// The model alone when it begins with the make, else make, space, model.
QString camera(const QString& make, const QString& model);
// The host of the first entry beginning with "http" (else of the first
// entry), or the whole entry when it is no URL with a host.
QString from(const QStringList& entries);
// "48.85837° N, 2.29448° E".
QString locationText(const Location& location);
// The place as a "geo:" URI (RFC 5870) for the desktop's map application:
// "geo:48.85837,2.29448".
QUrl mapLink(const Location& location);
// Where the picture at `url` was taken, from its metadata; none for anything
// that is not a regular file (a final link is not followed), can't be read or
// records no complete place. Reads the disk: on a worker only.
std::optional<Location> location(const QUrl& url);

// Everything read of one item.
struct Result {
    std::optional<Identity> identity; // none: the item could not be read
    Raw raw;
    std::optional<Date> accessed;         // the content access date
    std::optional<QByteArray> linkTarget; // a symbolic link's destination, as stored
    bool complete = false;                // false in the partial reports
};

// Reads the item at `url` without following a final symbolic link. Called
// again with what has been read so far after each quick source, so a caller
// can show facts as they arrive; `cancelled` is asked between sources and
// while ffprobe runs.
Result read(const QUrl& url, const std::function<void(const Result&)>& partial = {},
            const std::function<bool()>& cancelled = {});

// The parts of read(), each on an open regular file (a worker's job).
void readPicture(int fd, int64_t size, Raw& raw);
void readPdf(int fd, Raw& raw);
// ffprobe on the path; false when it could not run, failed or timed out.
bool readMedia(const QByteArray& path, Raw& raw, const std::function<bool()>& cancelled,
               int timeLimitMs = 10000);
// Parses ffprobe's JSON output (-show_format -show_streams) into `raw`.
void parseProbe(const QByteArray& json, Raw& raw);
// The ffprobe program, or empty when it is not installed; tests replace it.
QByteArray probeProgram();
void setProbeProgramForTesting(const QByteArray& program);

} // namespace FileFacts
} // namespace kestrove
