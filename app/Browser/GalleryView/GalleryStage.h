#pragma once

#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPlainTextEdit;
class QStackedLayout;

namespace kestrove {

// The texts of the gallery's info row.
namespace GalleryFacts {

// The display name of one item, "N items" for several, empty for none.
QString caption(const QList<FileItem>& items);

// What the facts line may know beyond the items themselves.
struct Known {
    // A folder's item count (a peek, else its entry count); none when unknown.
    std::function<std::optional<int64_t>(const FileItem&)> folderCount;
    // A folder's measured byte total; none when never measured.
    std::function<std::optional<int64_t>(const FileItem&)> folderSize;
    // The selected position and the listing's length, when at hand.
    std::optional<qsizetype> position;
    qsizetype total = 0;
    // One picture's pixel size ("4032 × 3024"), once read.
    std::optional<QString> dimensions;
};
// One item: its item count (folders), size, pixel size, modification date
// and position, joined by "  ·  "; several: their total size; none: empty.
QString facts(const QList<FileItem>& items, const Known& known);

// Which face the stage shows for its first selected item.
// `film`: a local film or sound, played in place.
enum class Face : uint8_t { empty, folder, picture, preview, icon, film };
Face face(const std::optional<FileItem>& first);

} // namespace GalleryFacts

// The kind capsule of the info row: its text in the kind's colour on a faint
// capsule of it, as on the icon view's cards.
class GalleryBadge : public QLabel {
    Q_OBJECT
public:
    explicit GalleryBadge(QWidget* parent = nullptr);
    using QLabel::show;
    void show(const QString& text, const QColor& color);
    const QColor& color() const { return m_color; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A folder on the stage: its art from the folder's peek (sample pictures,
// or the tinted folder with the symbol of its main kind and a bar of its
// kinds), the plain tinted folder until the peek is in.
class GalleryFolderCard : public QWidget {
    Q_OBJECT
public:
    explicit GalleryFolderCard(QWidget* parent = nullptr);
    // Fills the card for a folder and asks for its peek. `stillShown` tells
    // whether a late sample picture still belongs on the card.
    void fill(const FileItem& folder, std::function<bool()> stillShown);
    const FolderArt::Mosaic& art() const { return m_art; }
    // The symbol of a folder's main kind.
    static QString symbolFor(std::optional<Theme::Category> dominant);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FolderArt::Mosaic m_art;
    quint64 m_fill = 0; // which fill late pictures belong to
};

// A document on the stage: its first page as a picture, or its text.
class GalleryPreview : public QWidget {
    Q_OBJECT
public:
    explicit GalleryPreview(QWidget* parent = nullptr);
    // Reads the file on a worker; an answer for an earlier file is dropped.
    void showFile(const QUrl& url);
    void clear();
    const QUrl& url() const { return m_url; }
    // The answer shown (kind none until it arrives).
    const QuickLookPreview& current() const { return m_current; }

Q_SIGNALS:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply(const QuickLookPreview& preview);
    QUrl m_url;
    quint64 m_generation = 0;
    QuickLookPreview m_current;
    QPlainTextEdit* m_text = nullptr;
};

} // namespace kestrove
