#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Library/LibraryFile.h"
#include "Library/LibraryActions.h"
#include "Start/LiftStyle.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <functional>

class QMenu;

namespace kestrove {

class LibraryCardBadgeButton;

// One catalogued file as a card of the Library's grid: a preview well with
// the file's thumbnail or icon, its name, a row of facts (kind, size, date)
// and a row that says where it came from. A click opens the file; under the
// pointer a small eye button shows it in the preview panel; the context menu
// opens, previews, shows it in its folder or copies its path. The thumbnail
// is asked for the first time the card is drawn, so cards scrolled out of
// sight ask for nothing.
class LibraryCard : public LiftButton {
    Q_OBJECT
public:
    static constexpr double wellHeight = 112;
    static constexpr double thumbnailSize = 220;

    LibraryCard(const LibraryFile& file, LibraryActions actions, std::function<void(bool inside)> hover,
                QWidget* parent = nullptr);
    ~LibraryCard() override;

    const LibraryFile& file() const { return m_file; }
    const QImage& image() const { return m_image; }
    bool hovering() const { return m_hovering; }
    // The eye button (visible only while the pointer is over a card whose
    // content is on the disk).
    QAbstractButton* quickLookButton() const;

    // Asks for the thumbnail unless the card has one or the file gets none;
    // a picture in memory is taken at once.
    void load();
    // The context menu's entries, in order; the caller owns the menu.
    QMenu* makeMenu(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

    // What the card derives from its file.
    // The record the file services take: a plain file in the file's folder,
    // dataless when its content is only in the cloud.
    static FileItem fileItem(const LibraryFile& file);
    static QUrl fileUrl(const LibraryFile& file);
    // The extension in capitals when it has 1 to 5 characters, else the kind's word.
    static QString kindLabel(const LibraryFile& file);
    static QString sizeText(const LibraryFile& file);
    static QString dateText(const LibraryFile& file);
    static QString toolTipText(const LibraryFile& file);
    static QString accessibilityLabel(const LibraryFile& file);
    // "from " and the source's name, else the file's folder.
    static QString originText(const LibraryFile& file);
    // Whether a thumbnail is asked for: never for music, nor for what gets no
    // content picture (cloud-only, empty, archives and the like).
    static bool wantsThumbnail(const LibraryFile& file);
    // The round badge of a symbol: white on a 24-point black circle at 55 %.
    static QPixmap badge(const QString& symbol, qreal devicePixelRatio);
    static constexpr double badgeSize = 24;
    static constexpr double badgeMargin = 6;

Q_SIGNALS:
    // The thumbnail arrived and is drawn.
    void imageChanged();

protected:
    QPainterPath shape(const QRectF& rect) const override;
    void paintLabel(QPainter& painter, const QRectF& rect) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setHovering(bool hovering);
    void setImage(const QImage& image);
    QRectF badgeRect() const;
    void call(const std::function<void(const QUrl&)>& action) const;

    LibraryFile m_file;
    LibraryActions m_actions;
    std::function<void(bool)> m_hover;
    QImage m_image;
    bool m_hovering = false;
    bool m_loadAsked = false;
    mutable int m_height = 0;
    QIcon m_icon;
    QString m_kindLabel, m_sizeText, m_dateText, m_originText;
    LibraryCardBadgeButton* m_quickLook;
};

} // namespace kestrove
