/*
 * Gives tabs an optional name and colour, stores these styles and draws them. A style lives in a
 * TabStyleBox, a child of the tab's window controller. TabStyles::of reads it; setColour and
 * clearName change a copy and pass it to set, which swaps the box, refreshes the title, emits
 * changed and calls WindowState::save. TabStyleState writes the styles to the user defaults as
 * JSON, window by window, and on restore matches them to open tabs by path and applies them
 * through the same set. TabStripe paints one style as a line and a name badge along the top of its
 * host widget.
 */
#include "Browser/Window/TabStyle.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/WindowState.h"
#include "Design/Appearance.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSet>

namespace kestrove {

namespace {

// One row of the colour table. The name is both what toJson stores and what displayName
// capitalises, so renaming a colour makes styles saved under the old name lose it. The two values
// are 0xRRGGBB without alpha, which QColor::fromRgb takes as opaque.
struct Named {
    TabColour colour;
    const char* name;
    QRgb light;
    QRgb dark;
};

// The desktop's usual system colours, a lighter variant under the dark scheme.
constexpr Named colours[] = {
    {TabColour::red, "red", 0xFF3B30, 0xFF453A},       {TabColour::orange, "orange", 0xFF9500, 0xFF9F0A},
    {TabColour::yellow, "yellow", 0xFFCC00, 0xFFD60A}, {TabColour::green, "green", 0x34C759, 0x30D158},
    {TabColour::teal, "teal", 0x30B0C7, 0x40C8E0},     {TabColour::blue, "blue", 0x007AFF, 0x0A84FF},
    {TabColour::purple, "purple", 0xAF52DE, 0xBF5AF2}, {TabColour::pink, "pink", 0xFF2D55, 0xFF375F},
    {TabColour::grey, "grey", 0x8E8E93, 0x98989D},
};

// Picks the row by the enumerator's numeric value, so the table must list the colours in the
// enum's order without gaps.
const Named& named(TabColour colour) {
    return colours[size_t(colour)];
}

// Holds one style; attached to a window controller as its child, replaced whole on each change.
class TabStyleBox : public QObject {
public:
    TabStyleBox(const TabStyle& style, QObject* owner) : QObject(owner), style(style) {
        // boxOf looks the box up by this name. The class has no Q_OBJECT, so its type alone would
        // not tell it from other children; no other direct child of a controller may bear the
        // name.
        setObjectName(QStringLiteral("TabStyleBox"));
    }
    const TabStyle style;
};

TabStyleBox* boxOf(const BrowserWindowController* tab) {
    return tab ? tab->findChild<TabStyleBox*>(QStringLiteral("TabStyleBox"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

bool isLineBreakOrSpace(QChar c) {
    return c.isSpace() || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85);
}

// For "  Work \n" begin stops at the W and end just past the k, giving "Work". In a blank text
// begin runs up to end and the result is empty.
QString trimmed(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isLineBreakOrSpace(text.at(begin)))
        ++begin;
    while (end > begin && isLineBreakOrSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString toString(TabColour colour) {
    return QString::fromLatin1(named(colour).name);
}

// The match is exact and case-sensitive; an unknown word gives no colour.
std::optional<TabColour> tabColourFromString(QStringView text) {
    for (const Named& n : colours)
        if (text == QLatin1String(n.name)) return n.colour;
    return std::nullopt;
}

QString displayName(TabColour colour) {
    QString name = toString(colour);
    name[0] = name.at(0).toUpper();
    return name;
}

QColor displayColour(TabColour colour, bool dark) {
    return QColor::fromRgb(dark ? named(colour).dark : named(colour).light);
}

QColor displayColour(TabColour colour) {
    return displayColour(colour, Appearance::shared().isDark());
}

QIcon dot(TabColour colour) {
    // 24 pixels at a ratio of 2 make a 12 × 12 icon, with a dot 10 wide and a margin of 1. The
    // colour is fixed when the icon is made, so a change of scheme needs a new one.
    QPixmap picture(24, 24);
    picture.setDevicePixelRatio(2);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(displayColour(colour));
    painter.drawEllipse(QRectF(1, 1, 10, 10));
    return QIcon(picture);
}

// Unset parts are left out, so a tab without a style gives an empty object, which fromJson reads
// back as an empty style.
QJsonObject TabStyle::toJson() const {
    QJsonObject object;
    if (name) object.insert(QStringLiteral("name"), *name);
    if (colour) object.insert(QStringLiteral("colour"), toString(*colour));
    return object;
}

// Strict about the name, lenient about the colour: a name that is not a string rejects the whole
// style, while an unknown or non-string colour is dropped. {"name": "Work", "colour": "mauve"}
// yields the name alone.
std::optional<TabStyle> TabStyle::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    TabStyle style;
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!name.isUndefined()) {
        if (!name.isString()) return std::nullopt;
        style.name = name.toString();
    }
    const QJsonValue colour = object.value(QStringLiteral("colour"));
    if (colour.isString()) style.colour = tabColourFromString(colour.toString());
    return style;
}

namespace TabStyles {

TabStyle of(const BrowserWindowController* tab) {
    const TabStyleBox* box = boxOf(tab);
    return box ? box->style : TabStyle{};
}

Notifier& notifier() {
    static Notifier* notifier = new Notifier; // kept until quit
    return *notifier;
}

// Every change of a style in this code goes through here. A name is trimmed first, and a blank one
// counts as no name.
void set(BrowserWindowController* tab, TabStyle style) {
    if (!tab) return;
    if (style.name) {
        const QString name = trimmed(*style.name);
        style.name = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    }
    // The old box goes first, since two children of the same name would leave boxOf to find the
    // old one. The new box is in place before the title, the signal and the save, so of(tab)
    // already answers with the new style there.
    delete boxOf(tab);
    new TabStyleBox(style, tab);
    tab->setTabTitle(tab->tabTitle());
    Q_EMIT notifier().changed(tab);
    WindowState::save();
}

// Changes a copy of the present style, so the name survives; no value takes the colour away.
void setColour(BrowserWindowController* tab, std::optional<TabColour> colour) {
    TabStyle style = of(tab);
    style.colour = colour;
    set(tab, style);
}

void clearName(BrowserWindowController* tab) {
    TabStyle style = of(tab);
    style.name.reset();
    set(tab, style);
}

QString shownTitle(const BrowserWindowController* tab, const QString& folderTitle) {
    const TabStyle style = of(tab);
    return style.name && !style.name->isEmpty() ? *style.name : folderTitle;
}

QString toolTip(const BrowserWindowController* tab, const QString& folderTitle) {
    const TabStyle style = of(tab);
    if (!style.name || style.name->isEmpty()) return {};
    return *style.name + QStringLiteral(" \u2014 ") + folderTitle;
}

} // namespace TabStyles

namespace TabStyleState {

namespace {

// The open tabs by window, each window once, in the order of the list of windows.
QList<QList<BrowserWindowController*>> groups() {
    QList<QList<BrowserWindowController*>> result;
    QSet<TabHost*> seen;
    const QList<BrowserWindowController*>& all = BrowserWindowController::all();
    for (BrowserWindowController* controller : all) {
        TabHost* host = controller->host();
        // The list of controllers holds one entry per tab, so a window comes up once for each of
        // its tabs; only the first counts.
        if (!host || seen.contains(host)) continue;
        seen.insert(host);
        QList<BrowserWindowController*> group;
        // Keeps only tabs that are still listed and have a folder, which pathOf dereferences
        // without a check.
        for (BrowserWindowController* tab : host->tabs())
            if (all.contains(tab) && tab->folder()) group.append(tab);
        result.append(group);
    }
    return result;
}

// save and restore both take the path from here, so the stored and live strings can be compared
// directly.
QString pathOf(BrowserWindowController* tab) {
    return FileName::decode(FileUrl::path(tab->folder()->session().localURL()));
}

} // namespace

// Unstyled tabs are written too, because restore recognises a window by any of its paths. If no
// tab at all is styled, the key is removed instead.
void save() {
    QJsonArray stored;
    bool styled = false;
    for (const QList<BrowserWindowController*>& group : groups()) {
        QJsonArray entries;
        for (BrowserWindowController* tab : group) {
            const TabStyle style = TabStyles::of(tab);
            styled = styled || style.isStyled();
            QJsonObject entry;
            entry.insert(QStringLiteral("path"), pathOf(tab));
            entry.insert(QStringLiteral("style"), style.toJson());
            entries.append(entry);
        }
        stored.append(entries);
    }
    if (styled)
        UserDefaults::standard().setData(key, QJsonDocument(stored).toJson(QJsonDocument::Compact));
    else
        UserDefaults::standard().remove(key);
}

void restore() {
    const std::optional<QByteArray> data = UserDefaults::standard().dataValue(key);
    if (!data) return;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isArray()) return;
    struct Saved {
        QString path;
        TabStyle style;
    };
    // Everything is parsed before any tab is touched: one malformed entry ends the restore with no
    // style applied.
    QList<QList<Saved>> saved;
    for (const QJsonValue& groupValue : document.array()) {
        if (!groupValue.isArray()) return;
        QList<Saved> group;
        for (const QJsonValue& entryValue : groupValue.toArray()) {
            const QJsonObject entry = entryValue.toObject();
            const std::optional<TabStyle> style = TabStyle::fromJson(entry.value(QStringLiteral("style")));
            if (!entryValue.isObject() || !entry.value(QStringLiteral("path")).isString() || !style) return;
            group.append({entry.value(QStringLiteral("path")).toString(), *style});
        }
        saved.append(group);
    }
    QList<QList<BrowserWindowController*>> live = groups();
    for (const QList<Saved>& group : std::as_const(saved)) {
        if (live.isEmpty()) continue;
        qsizetype found = -1;
        // Finds the first window with at least one tab on a path of the saved group. Tabs opened
        // or closed since then do not prevent the match.
        for (qsizetype g = 0; g < live.size() && found < 0; ++g)
            for (const Saved& entry : group) {
                bool hit = false;
                for (BrowserWindowController* tab : live.at(g))
                    if (pathOf(tab) == entry.path) hit = true;
                if (hit) {
                    found = g;
                    break;
                }
            }
        if (found < 0) continue;
        // Taking the window out of the list keeps a later saved group from claiming it too.
        QList<BrowserWindowController*> taken = live.takeAt(found);
        for (const Saved& entry : group) {
            if (!entry.style.isStyled()) continue;
            for (qsizetype t = 0; t < taken.size(); ++t)
                if (pathOf(taken.at(t)) == entry.path) {
                    // Taking the tab out lets two styled entries with one path reach two tabs:
                    // with red and blue both saved for /tmp, the first such tab turns red and the
                    // second blue.
                    BrowserWindowController* tab = taken.takeAt(t);
                    // set calls WindowState::save, so the flag is raised around it. The former
                    // value is put back rather than false, so a freeze begun by the caller lasts.
                    const bool frozen = std::exchange(WindowState::frozen, true);
                    TabStyles::set(tab, entry.style);
                    WindowState::frozen = frozen;
                    break;
                }
        }
    }
}

} // namespace TabStyleState

// The stripe.

TabStripe::TabStripe(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("TabStripe"));
    // The stripe lies over the host's content, so mouse events must pass through to what is
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
    host->installEventFilter(this);
    QWidget::hide();
    place();
}

void TabStripe::show(const TabStyle& style) {
    // Stored first, because the label and the painting read m_style. A style that is not styled
    // hides the stripe.
    m_style = style;
    setVisible(m_style.isStyled());
    setAccessibleName(accessibleLabel());
    place();
    update();
}

QString TabStripe::accessibleLabel() const {
    // The name goes before the colour: a red tab named Work is announced as "Tab: Work", an
    // unnamed one as "Red tab".
    if (showsBadge()) return L("Tab: %1", *m_style.name);
    if (m_style.colour) return L("%1 tab", displayName(*m_style.colour));
    return {};
}

QColor TabStripe::labelColour() const {
    // White would be hard to read on yellow. Without a colour the comparison is false and the
    // label is white.
    if (m_style.colour == TabColour::yellow) return QColor::fromRgbF(0, 0, 0, 0.85f);
    return Qt::white;
}

void TabStripe::place() {
    QWidget* host = parentWidget();
    if (!host) return;
    // Inset by 10 on both sides, so a host 400 wide gives a stripe of 380; the width never drops
    // below 0. The height of 17 is that of the badge.
    setGeometry(10, 0, qMax(0, host->width() - 20), 17);
    raise();
}

bool TabStripe::eventFilter(QObject* watched, QEvent* event) {
    // A child added later is stacked above the stripe, so place runs again for its raise as well
    // as on a resize.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        place();
    return QWidget::eventFilter(watched, event);
}

void TabStripe::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A tab with a name but no colour is drawn in the theme's secondary text colour.
    const QColor colour = m_style.colour ? displayColour(*m_style.colour) : Theme::secondaryText();
    painter.setPen(Qt::NoPen);
    if (showsLine()) {
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(0, 0, width(), 3), 1.5, 1.5);
    }
    if (!showsBadge()) return;
    QFont font = this->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(*m_style.name);
    // A little slack: the advance is rounded, and elision must not cut a name that fits.
    const int badgeWidth = qMin(textWidth + 20, qMax(0, width() - 26));
    // The badge ends 26 short of the right edge. With a width of 380 and a text of 60 it is 80
    // wide and spans 274 to 354; the padding of 8 on each side leaves 64 for the text. At a width
    // of 100 it is capped at 74, and a longer name is elided to 58.
    const QRectF badge(width() - 26 - badgeWidth, 0, badgeWidth, 17);
    painter.setBrush(colour);
    painter.drawRoundedRect(badge, 8, 8);
    painter.setFont(font);
    painter.setPen(labelColour());
    painter.drawText(badge.adjusted(8, 0.5, -8, 0.5), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(*m_style.name, Qt::ElideRight, int(badge.width()) - 16));
}

} // namespace kestrove
