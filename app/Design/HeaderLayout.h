#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

// The optional buttons at the right of a pane's header. The id (the raw
// value) is what is stored; it never changes with the language.
enum class HeaderItem : uint8_t {
    viewSwitch,
    folderButtons,
    newItem, // id "new"
    inspector,
    terminal,
    quickLook,
    getInfo,
    newFolder,
    duplicate,
    trash
};
inline constexpr std::array<HeaderItem, 10> allHeaderItems = {
    HeaderItem::viewSwitch, HeaderItem::folderButtons, HeaderItem::newItem, HeaderItem::inspector,
    HeaderItem::terminal,   HeaderItem::quickLook,     HeaderItem::getInfo, HeaderItem::newFolder,
    HeaderItem::duplicate,  HeaderItem::trash};

QString toString(HeaderItem item); // the id
// Exactly one of the ten ids (case counts); none otherwise.
std::optional<HeaderItem> headerItemFromString(QStringView id);
QString headerItemTitle(HeaderItem item); // localised
QString headerItemSymbol(HeaderItem item);
// The command a command item's button sends ("moveToTrash:" …); empty for the
// first four items, which stand for controls the header already has.
QString headerItemCommand(HeaderItem item);

// The application-wide choice of header buttons, stored under "HeaderItems"
// as the ids in display order. Main thread only.
namespace HeaderLayout {

inline const QString settingsKey = QStringLiteral("HeaderItems");
QList<HeaderItem> standardLayout();

// Sends `changed` after each change of the stored items.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};
Notifier& notifier();

// The shown items in order: the standard layout when nothing (or a value that
// is not a list of texts) is stored; unknown ids and repeats are skipped.
QList<HeaderItem> items();
// Stores the ids (replacing what was there), then sends `changed`.
void setItems(const QList<HeaderItem>& items);
// Removes the stored choice, then sends `changed`.
void reset();

// Lays the customisation page over a pane: the tool page host, installed once
// at start (it outlives the panes). None: the page cannot be shown.
class PageHost {
public:
    virtual ~PageHost() = default;
    // Shows `page` over `pane` under the tool id and title; owns the page from then on.
    virtual void show(const QString& toolId, const QString& title, QWidget* pane, QWidget* page) = 0;
};
void setPageHost(PageHost* host);
bool canShowCustomiser();
// Shows "Customise Header" with a fresh model over the pane; false when no host is wired.
bool showCustomiser(QWidget* pane);

} // namespace HeaderLayout

// The model of the customisation page: every item once, the shown ones first
// in display order. Every change is saved at once.
class HeaderCustomiserModel : public QObject {
    Q_OBJECT
public:
    struct Row {
        HeaderItem item;
        bool shown;
        bool operator==(const Row&) const = default;
    };

    explicit HeaderCustomiserModel(QObject* parent = nullptr);

    const QList<Row>& rows() const { return m_rows; }
    void save();
    // Unknown ids change nothing.
    void toggle(const QString& id, bool on);
    // Moves a row by -1 or +1; past either end nothing changes and nothing is saved.
    void nudge(const QString& id, int offset);
    // Moves the rows at these offsets before the row at `target` (0 … count), keeping their order.
    void move(const QList<int>& offsets, int target);
    // "Reset to Standard": removes the stored choice and rebuilds the rows.
    void resetToStandard();

    static QList<Row> rowsFor(const QList<HeaderItem>& shown);

Q_SIGNALS:
    void rowsChanged();

private:
    void setRows(QList<Row> rows);
    qsizetype indexOf(const QString& id) const;

    QList<Row> m_rows;
};

} // namespace kestrove
