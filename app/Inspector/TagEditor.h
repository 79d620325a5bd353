#pragma once

#include "FileCore/FileTag.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QUrl>
#include <QWidget>

class QVBoxLayout;

namespace kestrove {

class OperationCenter;

// The Tags section of the inspector: the tags every inspected file shares,
// each with a button that removes it from all of them, and a row of the
// seven standard tags that toggles one on all files. Each click is one undo
// step named "Tags". Tags are read and written on a worker; the rows show
// the files' state after each change.
class TagEditor : public QWidget {
    Q_OBJECT
public:
    // `center` holds the undo stack; the shared centre when null.
    explicit TagEditor(const QList<QUrl>& urls, OperationCenter* center = nullptr, QWidget* parent = nullptr);

    const QList<QUrl>& urls() const { return m_urls; }
    // Reads the files' tags again and rebuilds the rows.
    void refresh();
    // Toggles a tag on all files (removes it when every file has it).
    void toggle(const FileTag& tag);
    // The shared tags shown, in order.
    const QList<FileTag>& shownTags() const { return m_shown; }

    // The tags every list holds (name and colour equal), sorted by name in
    // code-point order.
    static QList<FileTag> sharedTags(const QList<QList<FileTag>>& perFile);
    // The colour of a tag colour; transparent for none.
    static QColor color(FileTag::Color color);
    // A round dot of a tag colour, filled or as a ring.
    static QIcon dot(FileTag::Color color, int size, bool filled);

Q_SIGNALS:
    // The rows were rebuilt from the files' current tags.
    void refreshed();

private:
    void rebuildRows();

    QList<QUrl> m_urls;
    OperationCenter* m_center;
    QVBoxLayout* m_layout;
    QList<FileTag> m_shown;
    quint64 m_generation = 0;
};

} // namespace kestrove
