#pragma once

#include "Start/LiftStyle.h"
#include "Start/StartModel.h"
#include "Design/Theme.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The decisions of the start page's cards, as plain functions.
namespace StartTexts {

// "Good morning" 5–11, "Good afternoon" 12–16, "Good evening" 17–21, else "Working late".
QString greeting(int hour);
// Today as "Wednesday 16 December" in the user's locale, without the year.
QString today(const QDate& date);

// A disk's used share of its capacity (0 without a capacity), whether it is
// nearly full (used share above 0.9), its percentage text and its ring colours.
double usedFraction(int64_t total, int64_t free);
bool nearlyFull(int64_t total, int64_t free);
QString usedPercent(int64_t total, int64_t free);
std::pair<QColor, QColor> ringColors(bool nearlyFull);
// The ring's arc: the used share, never less than 0.02 of the circle.
double arcFraction(double used);
QString freeText(int64_t free);     // "… free"
QString ofTotalText(int64_t total); // "of …"

// The "Organize Downloads" tile's detail.
QString organizeDetail(int looseDownloads);
// A workspace chip's key hint: "Meta+Alt+1" … "Meta+Alt+9" for the first nine, else empty.
QString workspaceHint(int index);
// The save chip's detail.
QString saveDetail(bool hasWorkspaces);
// Where a recent folder lies: "Startup disk" for "/", else its parent's path
// with the home folder's path at its start shown as "~".
QString folderDetail(const QUrl& folder, const QUrl& home);
// A file card's badge: the extension in capitals when it has one of at most
// five characters, else the category's name in capitals ("FILE" for other).
QString badge(const FileItem& item);
// Whether a thumbnail is fitted inside its well (tall: height above 1.15
// times width) rather than filling it.
bool fitsInside(const QSizeF& picture);
// Where a thumbnail of that size is drawn in its well: fitted inside with a
// margin, or filling the well cropped.
QRectF wellTarget(const QSizeF& picture, const QRectF& well);

QColor rgb(uint32_t value);

} // namespace StartTexts

// The arithmetic of the page's grids: columns as wide as `maximum`, at least
// `minimum`, `spacing` apart, as many as fit (at least one).
namespace StartLayout {
struct Columns {
    int count = 1;
    double width = 0;
    bool operator==(const Columns&) const = default;
};
Columns columns(double width, double minimum, double maximum, double spacing);
} // namespace StartLayout

// A grid of cards whose columns adapt to the width (StartLayout::columns),
// rows as high as their highest card, left-aligned.
class AdaptiveGridLayout : public QLayout {
public:
    AdaptiveGridLayout(double minimum, double maximum, double spacing, QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void clear();

private:
    int place(const QRect& rect, bool apply) const;

    double m_minimum;
    double m_maximum;
    double m_spacing;
    QList<QLayoutItem*> m_items;
};

// The cards and chips of the start page. Each is drawn by itself in the lift style.
class StartCard : public LiftButton {
    Q_OBJECT
public:
    StartCard(double radius, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    QSize minimumSizeHint() const override { return {120, heightForWidth(120)}; }

protected:
    QPainterPath shape(const QRectF& rect) const override;
    void fillCard(QPainter& painter, const QRectF& rect, const QColor& fill) const;
    double m_radius;
};

class DiskCard : public StartCard {
    Q_OBJECT
public:
    explicit DiskCard(const StartModel::Disk& disk, QWidget* parent = nullptr);
    int heightForWidth(int) const override { return 100; }
    const StartModel::Disk& disk() const { return m_disk; }

protected:
    void paintLabel(QPainter& painter, const QRectF& rect) override;

private:
    StartModel::Disk m_disk;
    QString m_shownName; // as drawn: with its marks
};

class ActionTile : public StartCard {
    Q_OBJECT
public:
    ActionTile(const QString& symbol, const QString& title, const QString& detail, QList<uint32_t> colours,
               QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    QString title() const { return m_title; }
    QString detail() const { return m_detail; }

protected:
    void paintLabel(QPainter& painter, const QRectF& rect) override;

private:
    QString m_symbol, m_title, m_detail;
    QList<uint32_t> m_colours;
};

// A workspace, folder, Recent Places or save chip: an icon well, a name and a detail.
class StartChip : public StartCard {
    Q_OBJECT
public:
    enum class Style : uint8_t { filled, dashed };
    StartChip(Style style, const QColor& tint, const QIcon& icon, const QString& name, const QString& detail,
              const QString& hint = {}, QWidget* parent = nullptr);
    int heightForWidth(int) const override { return 50; }
    QString name() const { return m_name; }
    QString detail() const { return m_detail; }
    QString hint() const { return m_hint; }

protected:
    void paintLabel(QPainter& painter, const QRectF& rect) override;

private:
    Style m_style;
    QColor m_tint;
    QIcon m_icon;
    QString m_name, m_detail, m_hint;
    QString m_shownName, m_shownDetail; // as drawn: with their marks
};

class FileCard : public StartCard {
    Q_OBJECT
public:
    explicit FileCard(const FileItem& item, QWidget* parent = nullptr);
    int heightForWidth(int) const override;
    const FileItem& item() const { return m_item; }
    void setThumbnail(const QImage& image);
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }

protected:
    void paintLabel(QPainter& painter, const QRectF& rect) override;

private:
    FileItem m_item;
    QImage m_thumbnail;
    QIcon m_icon;
    QColor m_tint;
    QString m_name, m_badge, m_date;
};

class ToolCard : public StartCard {
    Q_OBJECT
public:
    ToolCard(const QString& title, const QString& symbol, uint32_t tint, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;
    void setDetail(const QString& detail);
    QString detail() const { return m_detail; }
    QString title() const { return m_title; }

protected:
    void paintLabel(QPainter& painter, const QRectF& rect) override;

private:
    QString m_title, m_symbol, m_detail;
    QColor m_tint;
};

} // namespace kestrove
