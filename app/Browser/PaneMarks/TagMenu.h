#pragma once

#include "FileCore/FileTag.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QUrl>

class QMenu;
class QWidget;

namespace kestrove {

// The Tags submenu of a selection: the seven standard tags (checked when
// every file carries one of that name), the other tags the files carry, and
// "Add Tag…".
namespace TagMenu {

// One row of the submenu, before it becomes a menu item.
struct Row {
    enum class Kind : uint8_t { tag, separator, addTag };
    Kind kind = Kind::tag;
    FileTag tag;
    bool on = false;
    bool filled = true; // the dot
    bool operator==(const Row&) const = default;
};
// The rows for files carrying these tags (one list per file).
QList<Row> rows(const QList<QList<FileTag>>& tagsOfFiles);

// A new "Tags" submenu for the files; its items act through TagAction. The
// files' tags are read on a worker, and the rows checked once they come.
QMenu* menu(const QList<QUrl>& urls, QWidget* parent = nullptr);

QColor color(FileTag::Color color);
// A round dot of a tag colour, `size` pixels square.
QIcon dot(FileTag::Color color, int size = 12, bool filled = true);

} // namespace TagMenu

// Applies tags to files through the operation centre, each change one undo
// step named "Tags" (not an operation record). Files that can't be tagged
// are reported; the others are changed. Every change ends after the call
// returns (the centre's `changeFinished`).
class TagAction : public QObject {
    Q_OBJECT
public:
    static TagAction& shared();

    using Previous = QHash<QUrl, QList<FileTag>>;

    // Toggles the tag on the files: removed from all when all carry it, else added.
    void apply(const FileTag& tag, const QList<QUrl>& urls);
    // The same for a standard tag by index; nothing for an index out of range or no files.
    void toggleStandard(int index, const QList<QUrl>& urls);
    // Asks for a name and a colour, then adds that tag.
    void askAndAdd(const QList<QUrl>& urls, QWidget* parent);
    // Adds the tag to the library and to each file that has no tag of its
    // name (any letter case); files that have one are left as they were.
    void add(const FileTag& tag, const QList<QUrl>& urls);

private:
    TagAction() = default;
};

} // namespace kestrove
