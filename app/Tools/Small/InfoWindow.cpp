/*
 * Builds the small facts panel of a file or folder and keeps a registry of open panels keyed by
 * cleaned-up path. Asking for an item either raises the registered panel or constructs one, and
 * the constructor registers itself, lays out placeholder rows and starts a worker that reads the
 * facts. The result is posted back and finds its panel through the registry, not through a stored
 * pointer. Filling then overwrites the placeholder rows by label, so both steps must use the same
 * labels. The destructor frees the registry key, after which the same path gets a new panel.
 */
#include "Tools/Small/InfoWindow.h"

#include "Design/InspectorParts.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTextDocument>
#include <QThreadPool>

namespace kestrove {

namespace {

// The values are guarded pointers: one reads as null once its panel is gone, so a lookup gives
// null both for an unknown key and for a dead panel.
QHash<QByteArray, QPointer<InfoWindow>>& infoPanels() {
    static QHash<QByteArray, QPointer<InfoWindow>> panels;
    return panels;
}

// An item is known by its path alone: two URLs of one path share a panel.
QByteArray infoKey(const QUrl& url) {
    QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    // Trailing slashes go, so "/a/b/" and "/a/b" give one key; the size test keeps the root "/"
    // from becoming empty.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QString pendingText() {
    return QStringLiteral("\u2026");
}

// The window a new panel floats over: the active main window, never another
// panel (which would take the new one with it when it closes).
QWidget* infoOwner() {
    QWidget* owner = QApplication::activeWindow();
    // Climbs from panel to parent window until it meets a window that is not a tool window. A tool
    // window without a parent ends the climb, and the new panel then gets no owner.
    while (owner && owner->windowType() == Qt::Tool && owner->parentWidget())
        owner = owner->parentWidget()->window();
    return owner && owner->windowType() == Qt::Tool ? nullptr : owner;
}

} // namespace

const QHash<QByteArray, QPointer<InfoWindow>>& InfoWindow::open() {
    return infoPanels();
}

InfoWindow* InfoWindow::show(const QUrl& url) {
    const QByteArray key = infoKey(url);
    if (InfoWindow* panel = infoPanels().value(key)) {
        panel->raise();
        panel->activateWindow();
        return panel;
    }
    auto* panel = new InfoWindow(url, infoOwner());
    // The static show(const QUrl&) hides the inherited one, so the base class has to be named
    // here.
    panel->QWidget::show();
    panel->raise();
    panel->activateWindow();
    return panel;
}

QString InfoWindow::sizeText(int64_t logical, int64_t onDisk) {
    const QString size = Format::byteCount(logical);
    const QString allocated = Format::byteCount(onDisk);
    // A size already given in bytes is exact, so the count is not repeated: 12 gives "12 bytes
    // (…)", while 3,214,567 takes the longer form with the grouped number.
    if (size.endsWith(QLatin1String("bytes")) || size.endsWith(QLatin1String("byte")))
        return L("%1 (%2 on disk)").arg(size, allocated);
    return L("%1 (%2 bytes), %3 on disk").arg(size, QLocale().toString(qlonglong(logical)), allocated);
}

InfoWindow::Facts InfoWindow::read(const QUrl& url) {
    Facts facts;
    facts.item = FileItem::make(url);
    // Without an item the kind and tags stay empty, and fill() shows "--" for the kind and the
    // dates.
    if (!facts.item) return facts;
    facts.kind = Format::kindText(*facts.item);
    facts.tags = Tags::read(url);
    return facts;
}

InfoWindow::InfoWindow(const QUrl& url, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_url(url),
      m_key(infoKey(url)) {
    setObjectName(QStringLiteral("InfoWindow"));
    // Closing deletes the panel, and that runs the destructor that clears its registry entry.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString name = DisplayName::visible(FileUrl::lastComponent(url));
    setWindowTitle(L("%1 Info").arg(name));

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("infoIcon"));
    m_icon->setFixedSize(64, 64);
    m_icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("infoName"));
    QFont bold = title->font();
    bold.setPointSizeF(13);
    bold.setBold(true);
    title->setFont(bold);
    // A name is never markup.
    title->setTextFormat(Qt::PlainText);
    // 268 is the minimum width of 300 less the two side margins of 16; a longer name loses its
    // middle, so its start and extension stay visible, and the tooltip has it whole.
    title->setText(QFontMetrics(bold).elidedText(name, Qt::ElideMiddle, 268));
    // Tooltips detect rich text by themselves, so the name is escaped first; a name such as "<b>x"
    // then shows as written.
    title->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpaceNoWrap));

    auto* facts = new QWidget(this);
    m_grid = new QGridLayout(facts);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(4);
    // Creating the rows now fixes their order; fill() later finds them by these same translated
    // labels and only replaces the text.
    for (const char* label : {"Kind:", "Size:", "Where:", "Created:", "Modified:"})
        addRow(L(label), pendingText());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->addWidget(m_icon, 0, Qt::AlignLeft);
    column->addWidget(title);
    column->addWidget(facts);
    column->addStretch(1);
    setMinimumWidth(300);
    resize(300, 380);

    // Registered before the worker starts, because the posted result looks the panel up here.
    infoPanels().insert(m_key, this);
    const ContextPost post(this);
    WorkPools::forUrl(url)->start([url, post] {
        const Facts facts = read(url);
        post([url, facts] {
            // The panel may have closed, or been replaced by one for another spelling of the same
            // path, while the worker read. The lookup covers the first case and the URL comparison
            // the second.
            if (InfoWindow* panel = infoPanels().value(infoKey(url)); panel && panel->m_url == url)
                panel->fill(facts);
        });
    });
}

InfoWindow::~InfoWindow() {
    // Here the guarded pointer still points to this panel. An entry that belongs to a newer panel
    // with the same key is left alone.
    if (infoPanels().value(m_key) == this || !infoPanels().value(m_key)) infoPanels().remove(m_key);
}

void InfoWindow::addRow(const QString& label, const QString& value) {
    // A label that already has a row only gets new text, so calling this twice never makes a
    // duplicate row.
    if (QLabel* shown = m_values.value(label)) {
        shown->setText(value);
        return;
    }
    const int row = m_grid->rowCount();
    auto* name = new QLabel(label);
    name->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, Theme::color(Theme::Role::secondaryText));
    name->setPalette(palette);
    auto* shown = new QLabel(value);
    shown->setTextFormat(Qt::PlainText); // folder and tag names are never markup
    shown->setWordWrap(true);
    // A fixed width, so that a wrapped value gets the height of its lines.
    shown->setFixedWidth(190);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_grid->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
    m_grid->addWidget(shown, row, 1, Qt::AlignLeft | Qt::AlignTop);
    m_values.insert(label, shown);
}

std::optional<QString> InfoWindow::value(const QString& label) const {
    const QLabel* shown = m_values.value(label);
    if (!shown) return std::nullopt;
    return shown->text();
}

void InfoWindow::fill(const Facts& facts) {
    const QString none = QStringLiteral("--");
    const QString home = FileName::decode(SupportPaths::home());
    const QString where = InspectorParts::abbreviatedPath(FileName::decode(FileUrl::parentPath(m_key)), home);
    const bool directory = facts.item && facts.item->isDirectoryLike();
    addRow(L("Kind:"), facts.item ? facts.kind : none);
    // Taking the label out of the map before deleting it leaves no dangling pointer behind, and
    // value() then reports the row as absent.
    if (directory) {
        // A folder has no Size row.
        if (QLabel* size = m_values.take(L("Size:"))) {
            // The position must be read before the value label is deleted, since deletion also
            // removes it from the grid. The caption in column 0 is not kept in the map, so it is
            // found by its row.
            const int index = m_grid->indexOf(size);
            int row = 0, column = 0, rows = 0, columns = 0;
            m_grid->getItemPosition(index, &row, &column, &rows, &columns);
            if (QLayoutItem* label = m_grid->itemAtPosition(row, 0)) delete label->widget();
            delete size;
        }
    } else {
        addRow(L("Size:"),
               facts.item ? sizeText(facts.item->size, facts.item->allocatedSize) : sizeText(0, 0));
    }
    addRow(L("Where:"), DisplayName::visible(where));
    addRow(L("Created:"), facts.item ? Format::date(facts.item->created) : none);
    addRow(L("Modified:"), facts.item ? Format::date(facts.item->modified) : none);
    // This row has no placeholder: it is added below the others only when the item has tags.
    if (!facts.tags.isEmpty()) {
        QStringList names;
        for (const FileTag& tag : facts.tags)
            names.append(DisplayName::visible(tag.name));
        addRow(L("Tags:"), names.join(QStringLiteral(", ")));
    }
    if (facts.item) {
        const QIcon icon = Format::icon(*facts.item);
        m_icon->setPixmap(icon.pixmap(64, 64));
    }
    // Set before the signal, so a slot of filled() sees isFilled() true, the final texts and the
    // adjusted size.
    m_filled = true;
    adjustSize();
    Q_EMIT filled();
}

} // namespace kestrove
