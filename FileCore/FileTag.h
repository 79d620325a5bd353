#pragma once

#include "platform/Error.h"

#include <QHash>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

// A colour tag of files. On Linux a file's tags are the names in its
// "user.xdg.tags" extended attribute (comma-separated, the form other Linux
// file managers read and write); a tag's colour comes from the tag library
// and the standard colour names.
struct FileTag {
    enum class Color : uint8_t {
        none = 0,
        gray = 1,
        green = 2,
        purple = 3,
        blue = 4,
        yellow = 5,
        red = 6,
        orange = 7
    };
    static std::optional<Color> colorFromRaw(int raw);
    static QString colorName(Color color); // "None", "Gray" …
    static QList<Color> allColors();

    QString name;
    Color color = Color::none;

    FileTag() = default;
    FileTag(QString name, Color color) : name(std::move(name)), color(color) {}
    // The seven standard tags: Red, Orange, Yellow, Green, Blue, Purple, Gray.
    static const QList<FileTag>& standard();

    QJsonObject toJson() const;
    static std::optional<FileTag> fromJson(const QJsonValue& value);

    bool operator==(const FileTag&) const = default;
};

size_t qHash(const FileTag& tag, size_t seed = 0) noexcept;

// Failure to write a file's tags: the POSIX error number and a sentence.
class TagError : public Error {
public:
    TagError(int code, QString description) : m_code(code), m_description(std::move(description)) {}
    int code() const { return m_code; }
    QString description() const override { return m_description; }

private:
    int m_code;
    QString m_description;
};

// The tags of files, read and written without following symbolic links.
namespace Tags {

// The extended attribute that holds a file's tags.
inline constexpr const char* attributeName = "user.xdg.tags";

// The file's tags in stored order; empty when it has none or they can't be read.
QList<FileTag> read(const QUrl& url);
// Replaces the file's tags (an empty list removes the attribute). Later tags
// whose name equals an earlier one without regard to letter case are dropped.
// Throws TagError; a symbolic link cannot carry tags on Linux.
void write(const QList<FileTag>& tags, const QUrl& url);
// A file whose tags could not be written, and why.
struct Failure {
    QUrl url;
    TagError error;
};

struct Toggled {
    QHash<QUrl, QList<FileTag>> before; // each file's tags before the change
    QList<Failure> failures;            // the files left as they were
};
// Adds the tag to every file, or removes it from all when every file has it.
// A file that can't be written is reported and the others are still changed.
Toggled toggle(const FileTag& tag, const QList<QUrl>& urls);

// The attribute's value for a list of names, and back.
QByteArray encodeNames(const QStringList& names);
QStringList decodeNames(const QByteArray& value);
// The colour a tag name takes: the library's tag of that name, else the
// standard tag of that name, else none (names compared exactly).
FileTag::Color colorFor(const QString& name, const QList<FileTag>& library);

} // namespace Tags

} // namespace kestrove
