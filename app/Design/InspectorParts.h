#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "platform/SerialQueue.h"
#include "platform/WorkPools.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace kestrove {

// A fact of the inspector: label (left column) and value (right column).
using Fact = QPair<QString, QString>;

// The small building blocks the inspector's pages share.
namespace InspectorParts {

// Colours and fonts of the inspector. They follow the application palette
// and the appearance's light or dark scheme.
QColor panelColor();
QColor secondaryText();
QColor tertiaryText();
QColor chipColor();
QFont sectionFont(); // 10.5 pt semibold
QFont systemFont(double points, QFont::Weight weight = QFont::Normal);

// The file category of an item (folder, image, video …), the first rule that applies.
Theme::Category categoryOf(const FileItem& item);
// The word of a category in the several-items pills: "Folder", "Image" … "File".
QString categoryWord(Theme::Category category);
// "3 images", "1 folder", "2 audios", "4 files".
QString pillText(Theme::Category category, qsizetype count);
// The kinds of several items: categories by count, largest first, at most
// `limit` (the sort is stable over the category order).
QList<QPair<Theme::Category, qsizetype>> kindCounts(const QList<FileItem>& items, qsizetype limit = 4);

// "Zero bytes" for 0, else the byte count as file sizes are shown.
QString byteText(int64_t bytes);
// The section heading: the English word upper-cased.
QLabel* sectionLabel(const QString& word);
// "/home/me/Documents" → "~/Documents".
QString abbreviatedPath(const QString& path, const QString& home);

// Asks the user a question; the answer is 1000 plus the index of the button
// pressed (1000 + index of "Cancel" also for Escape), in the application's alert.
int ask(const QString& message, const QString& informative, const QStringList& buttons);

// The queue of the inspector's editors' changes to files, so that changes
// made by quick successive clicks reach the disk in click order.
SerialQueue& changes();

// Runs `work` on a worker of `pool` (the volume's pool of the files it
// reads, the changes pool or the system pool) and hands its result to `apply`
// on the main thread, only while `context` still exists.
template <typename T>
void runOffMain(QObject* context, std::function<T()> work, std::function<void(T)> apply, QThreadPool* pool) {
    WorkPools::run(pool, context, std::move(work), std::move(apply));
}

// The same for a change to files: after the changes asked for before it, on
// `pool` (the volume's pool of the files it changes).
template <typename T>
void changeInOrder(QObject* context, std::function<T()> work, std::function<void(T)> apply,
                   QThreadPool* pool) {
    runInOrder(changes(), pool, context, std::move(work), std::move(apply));
}

} // namespace InspectorParts

// The grid of an inspector page's facts: a label column 72 points wide and a
// wrapping, selectable value column of `width` − 90 points.
QWidget* makeFactsGrid(const QList<Fact>& facts, int width);

// A capsule naming a kind: a round dot of the kind's colour and its text.
class KindPill : public QWidget {
    Q_OBJECT
public:
    KindPill(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QString text() const;
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QLabel* m_label;
};

} // namespace kestrove
