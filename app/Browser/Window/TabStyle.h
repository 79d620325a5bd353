#pragma once

#include <QColor>
#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

namespace kestrove {

class BrowserWindowController;

// The nine colours a window tab can carry, in menu order. The stored form is
// the case name.
enum class TabColour : uint8_t { red, orange, yellow, green, teal, blue, purple, pink, grey };
inline constexpr TabColour allTabColours[] = {TabColour::red,    TabColour::orange, TabColour::yellow,
                                              TabColour::green,  TabColour::teal,   TabColour::blue,
                                              TabColour::purple, TabColour::pink,   TabColour::grey};
QString toString(TabColour colour);
// Exactly one of the nine names; none for anything else.
std::optional<TabColour> tabColourFromString(QStringView text);
// "Red", "Grey" …: the name with a capital letter, not translated.
QString displayName(TabColour colour);
// The colour under the given scheme (and under the current one).
QColor displayColour(TabColour colour, bool dark);
QColor displayColour(TabColour colour);
// A filled dot of the colour, 12 by 12, inset by 1.
QIcon dot(TabColour colour);

// A tab's own name (never empty, never with white space at either end once
// set through `TabStyles::set`) and colour.
struct TabStyle {
    std::optional<QString> name;
    std::optional<TabColour> colour;

    bool isStyled() const { return (name && !name->isEmpty()) || colour; }
    bool operator==(const TabStyle&) const = default;

    // {"name": …, "colour": …}, each key only when present.
    QJsonObject toJson() const;
    // None when "name" is there but not text; a colour that isn't one of the
    // nine (or not text) reads as no colour.
    static std::optional<TabStyle> fromJson(const QJsonValue& value);
};

// The style of each browser window tab: kept with the window controller
// (released with it), shown in the tab's title, tool tip and stripe.
namespace TabStyles {

// Sends `changed` with the tab after `set` gave it a style.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed(BrowserWindowController* tab);
};
Notifier& notifier();

TabStyle of(const BrowserWindowController* tab);
// Trims the name (white space and line breaks; a blank name is none),
// keeps the style, retitles the tab, sends `changed` and saves the
// window state.
void set(BrowserWindowController* tab, TabStyle style);
// Only the colour changes (none clears it).
void setColour(BrowserWindowController* tab, std::optional<TabColour> colour);
void clearName(BrowserWindowController* tab);

// The title a tab shows for its folder title: its name, else the title.
QString shownTitle(const BrowserWindowController* tab, const QString& folderTitle);
// "Work — Documents" for a named tab; empty otherwise.
QString toolTip(const BrowserWindowController* tab, const QString& folderTitle);

} // namespace TabStyles

// The styles of the open tabs across launches, under "OpenWindowTabs" (the
// JSON text of one array per window of {"path", "style"} per tab), written
// beside the open windows and matched back to the reopened tabs by folder.
namespace TabStyleState {
inline const QString key = QStringLiteral("OpenWindowTabs");
// Writes the styles of every open tab, or removes the key when none is styled.
void save();
// Gives the reopened tabs their saved styles; anything unreadable changes nothing.
void restore();
} // namespace TabStyleState

// The band across the top of a tab's pane area that shows its colour (a
// 3-point line) and name (a badge near the right end). Hidden for a tab
// without style; takes no mouse events.
class TabStripe : public QWidget {
    Q_OBJECT
public:
    explicit TabStripe(QWidget* host);
    void show(const TabStyle& style);
    const TabStyle& style() const { return m_style; }
    // "Tab: Work", "Red tab", or empty.
    QString accessibleLabel() const;
    // Whether the line and the badge are drawn.
    bool showsLine() const { return m_style.colour.has_value(); }
    bool showsBadge() const { return m_style.name && !m_style.name->isEmpty(); }
    // The badge's text colour: dark on yellow, white otherwise.
    QColor labelColour() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    TabStyle m_style;
};

} // namespace kestrove
