#pragma once

#include "Browser/ViewSupport/QuickLookController.h"
#include "FileCore/FileItem.h"

#include <QIcon>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

namespace kestrove {

class GalleryBadge;
class VideoScrubber;

// The preview column at the end of the column strip: for one item a card
// with its preview (the shared thumbnail at 640 points, or the start of a
// text read on a worker), its name, kind badge and size, with its facts
// below, one hairline between two rows; for
// several items how many there are of which kinds and their total size.
class ColumnPreview : public QWidget {
    Q_OBJECT
public:
    using Fact = QPair<QString, QString>;

    explicit ColumnPreview(QWidget* parent = nullptr);

    void showItem(const FileItem& item);
    void showItems(const QList<FileItem>& items);

    // The location of the single item on show; empty while several are shown.
    const QString& showing() const { return m_showing; }
    QString nameText() const;
    QString badgeText() const;
    QString sizeText() const;
    const QList<Fact>& facts() const { return m_facts; }
    // What the preview shows once its worker has answered (none: the icon).
    QuickLookPreview::Kind previewKind() const { return m_kind; }
    // The colour of the item on show: its folder style's tint, else its
    // category's; for several items the colour of the leading category.
    QColor tint() const { return m_tint; }
    // The size of the thumbnails the card asks for (points).
    static constexpr double thumbnailSize = 640;

    // The badge of an item: its extension in capitals when it has 1 to 5
    // characters, else the word of its category in capitals.
    static QString badge(const FileItem& item);
    // The facts of one item: kind, size (or the folder's measured size),
    // modified, created, where (the home folder as "~").
    static QList<Fact> factsOf(const FileItem& item);
    // The summary of several items: up to five categories by count, then the
    // total size (folders count with their measured size, else nothing).
    static QList<Fact> summaryOf(const QList<FileItem>& items);

private:
    void setFacts(const QList<Fact>& facts);
    void showIcon(const QIcon& icon);
    void apply(const QuickLookPreview& preview);
    void showPicture(const QImage& image);
    void load(const FileItem& item);

    QWidget* m_card = nullptr;
    QLabel* m_well = nullptr;
    QLabel* m_text = nullptr;
    QLabel* m_name = nullptr;
    GalleryBadge* m_badge = nullptr;
    QLabel* m_size = nullptr;
    QWidget* m_factsView = nullptr;
    QGridLayout* m_factsGrid = nullptr;
    QList<Fact> m_facts;
    QString m_showing;
    FileItem m_item;
    quint64 m_generation = 0;
    QuickLookPreview::Kind m_kind = QuickLookPreview::Kind::none;
    QColor m_tint;
    QIcon m_icon; // the icon last shown

public:
    // The player of a sound or film on show, when the card shows one.
    VideoScrubber* livePreview() const;

private:
    void showLive(const FileItem& item);
    std::optional<int64_t> peekCount() const;
    QPointer<VideoScrubber> m_live;
};

} // namespace kestrove
