/*
 * Lets the user give a folder a colour and a symbol, and stores each choice as it is made. A click
 * changes m_style, save() hands it to FolderStyles, and refresh() redraws the preview and the
 * marks on the buttons from m_style, which alone decides what is shown as chosen.
 * FolderStyleAction supplies the menu items and puts the picker in a popup, keeping track of the
 * latest one so that a new one replaces it. Done has nothing left to save and only runs the
 * callback.
 */
#include "Design/FolderStylePicker.h"

#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// An identifier without a colour falls back to grey, so its button can still be seen.
QColor swatchColor(const QString& identifier) {
    if (auto color = FolderStyles::color(identifier)) return *color;
    return QColor(Qt::gray);
}

// The 16-pixel disc leaves 2 pixels free on each side of the pixmap. The ring of a selected swatch
// is 2 wide and centred on the disc's edge, so it reaches 1 pixel outwards and is not cut off.
QIcon swatch(const QColor& color, bool selected) {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(selected ? QPen(color.darker(140), 2) : Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 16, 16));
    if (selected) {
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(6, 10), QPointF(9, 13));
        p.drawLine(QPointF(9, 13), QPointF(14, 7));
    }
    return QIcon(pixmap);
}

// The QPointer clears itself when the popup is deleted, so a popup that is already gone is not
// closed again.
QPointer<QWidget>& shownPopup() {
    static QPointer<QWidget> popup;
    return popup;
}

} // namespace

// Each pair holds the identifier kept in the style and the label, which goes through L() when the
// buttons are built. Renaming an identifier would leave saved styles with no swatch to mark.
const QList<QPair<QString, QString>>& FolderStylePicker::colors() {
    static const QList<QPair<QString, QString>> list = {
        {QStringLiteral("accent"), QStringLiteral("Theme")}, {QStringLiteral("folder"), QStringLiteral("Blue")},
        {QStringLiteral("app"), QStringLiteral("Sky")},      {QStringLiteral("code"), QStringLiteral("Green")},
        {QStringLiteral("audio"), QStringLiteral("Amber")},  {QStringLiteral("archive"), QStringLiteral("Brown")},
        {QStringLiteral("image"), QStringLiteral("Pink")},   {QStringLiteral("video"), QStringLiteral("Violet")},
        {QStringLiteral("document"), QStringLiteral("Indigo")}, {QStringLiteral("other"), QStringLiteral("Grey")},
    };
    return list;
}

// The 32 names fill four rows of the eight-column grid. "folder.fill" stands for having no symbol
// of one's own.
const QStringList& FolderStylePicker::symbols() {
    static const QStringList list = {
        "folder.fill",        "star.fill",       "heart.fill",         "bookmark.fill",
        "flag.fill",          "bolt.fill",       "flame.fill",         "leaf.fill",
        "house.fill",         "briefcase.fill",  "graduationcap.fill", "book.fill",
        "doc.text.fill",      "tray.full.fill",  "archivebox.fill",    "creditcard.fill",
        "camera.fill",        "photo.fill",      "film.fill",          "music.note",
        "paintbrush.fill",    "gamecontroller.fill", "airplane",       "globe",
        "chevron.left.forwardslash.chevron.right", "terminal.fill", "hammer.fill", "wrench.and.screwdriver.fill",
        "shippingbox.fill",   "lock.fill",       "person.2.fill",      "lightbulb.fill",
    };
    return list;
}

FolderStylePicker::FolderStylePicker(const QUrl& folder, std::function<void()> done, QWidget* parent)
    : QWidget(parent), m_folder(folder), m_style(FolderStyles::style(folder).value_or(FolderStyles::Style{})),
      m_done(std::move(done)) {
    setObjectName(QStringLiteral("FolderStylePicker"));
    setFixedWidth(300);
    // build() must come first, because refresh() writes to the preview, the buttons and m_reset
    // that it creates.
    build();
    refresh();
}

// Choosing the marked colour again clears it, which brings back the default folder colour.
void FolderStylePicker::chooseColor(const QString& identifier) {
    if (m_style.color == identifier) m_style.color.reset();
    else m_style.color = identifier;
    save();
}

// The plain folder is stored as no symbol at all, so a style with nothing else set counts as empty
// and Reset is disabled. Unlike a colour, a symbol chosen twice stays chosen.
void FolderStylePicker::chooseSymbol(const QString& symbol) {
    if (symbol == u"folder.fill") m_style.symbol.reset();
    else m_style.symbol = symbol;
    save();
}

void FolderStylePicker::reset() {
    m_style = {};
    save();
}

void FolderStylePicker::save() {
    FolderStyles::set(m_style, m_folder);
    refresh();
}

// The buttons are made once and only updated: a choice is saved from inside
// the clicked button's own handler, which must not delete that button.
void FolderStylePicker::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    m_preview = new QLabel(this);
    header->addWidget(m_preview);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    auto* name =
        new QLabel(DisplayName::shown(FileName::decode(FileUrl::lastComponentBytes(m_folder))), this);
    // A folder name may look like markup; plain text shows it as it is.
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    names->addWidget(name);
    names->addWidget(new QLabel(L("Colour and symbol"), this));
    header->addLayout(names);
    header->addStretch();
    column->addLayout(header);

    auto* colorRow = new QHBoxLayout;
    colorRow->setSpacing(7);
    for (const auto& [identifier, label] : colors()) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("Colour-") + identifier);
        button->setAutoRaise(true);
        button->setToolTip(L(label.toUtf8().constData()));
        button->setAccessibleName(button->toolTip());
        connect(button, &QToolButton::clicked, this, [this, identifier] { chooseColor(identifier); });
        colorRow->addWidget(button);
        m_colorButtons.append({identifier, button});
    }
    colorRow->addStretch();
    column->addLayout(colorRow);

    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    for (qsizetype i = 0; i < symbols().size(); ++i) {
        const QString symbol = symbols().at(i);
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("Symbol-") + symbol);
        button->setFixedSize(30, 28);
        button->setCheckable(true);
        button->setIcon(Symbols::icon(symbol));
        QString label = symbol;
        // Makes a readable label out of the symbol's name: "doc.text.fill" becomes "doc text".
        label.remove(QStringLiteral(".fill")).replace(u'.', u' ');
        button->setAccessibleName(label);
        button->setToolTip(label);
        connect(button, &QToolButton::clicked, this, [this, symbol] { chooseSymbol(symbol); });
        // Index 13 lands in row 1, column 5, both counted from 0.
        grid->addWidget(button, int(i / 8), int(i % 8));
        m_symbolButtons.append({symbol, button});
    }
    column->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    m_reset = new QPushButton(L("Reset"), this);
    connect(m_reset, &QPushButton::clicked, this, &FolderStylePicker::reset);
    buttons->addWidget(m_reset);
    buttons->addStretch();
    auto* doneButton = new QPushButton(L("Done"), this);
    doneButton->setDefault(true);
    connect(doneButton, &QPushButton::clicked, this, [this] {
        if (m_done) m_done();
    });
    buttons->addWidget(doneButton);
    column->addLayout(buttons);
}

void FolderStylePicker::refresh() {
    QPixmap pixmap(34, 34);
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the pixmap is handed
        // to the label.
        QPainter p(&pixmap);
        FolderGlyph::draw(p, QRectF(0, 0, 34, 34),
                          FolderStyles::color(m_style.color).value_or(Theme::color(Theme::Category::folder)),
                          m_style.symbol);
    }
    m_preview->setPixmap(pixmap);
    for (const auto& [identifier, button] : m_colorButtons)
        button->setIcon(swatch(swatchColor(identifier), m_style.color == identifier));
    // Clicking a checkable button toggles it before clicked() is sent, so a second click on the
    // chosen symbol unchecks it. Setting every button from m_style puts the check back.
    const QString selectedSymbol = m_style.symbol.value_or(QStringLiteral("folder.fill"));
    for (const auto& [symbol, button] : m_symbolButtons)
        button->setChecked(symbol == selectedSymbol);
    m_reset->setEnabled(!m_style.isEmpty());
}

namespace FolderStyleAction {

void addItems(QMenu* menu, const QUrl& folder, QWidget* view) {
    // The view may be gone by the time the item is chosen; the guarded pointer then makes the
    // action do nothing.
    QPointer<QWidget> target(view);
    menu->addAction(L("Colour and Symbol…"), menu, [folder, target] {
        if (target) show(folder, target);
    });
    // Tested when the menu is filled, so resetting is offered only for a folder that has a stored
    // style at that moment.
    if (FolderStyles::style(folder))
        menu->addAction(L("Reset Colour and Symbol"), menu, [folder] { FolderStyles::set(std::nullopt, folder); });
}

void show(const QUrl& folder, QWidget* view) {
    if (shownPopup()) shownPopup()->close();
    auto* popup = new QWidget(view, Qt::Popup);
    // Qt defers this deletion, so the Done handler, which runs inside the popup, can close it and
    // still return.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QWidget> weak(popup);
    layout->addWidget(new FolderStylePicker(folder, [weak] {
        if (weak) weak->close();
    }, popup));
    const QPoint local = view->mapFromGlobal(QCursor::pos());
    // A menu opened from the keyboard can leave the pointer outside the view; the popup then goes
    // by the view's centre.
    const QPoint anchor = view->rect().contains(local) ? QCursor::pos() : view->mapToGlobal(view->rect().center());
    // The size has to be settled first, as the position is worked out from it. A popup 300 wide
    // and 400 high with its anchor at (500, 600) goes to (350, 196), centred and ending 4 above
    // the anchor.
    popup->adjustSize();
    popup->move(anchor - QPoint(popup->width() / 2, popup->height() + 4));
    popup->show();
    shownPopup() = popup;
}

} // namespace FolderStyleAction
} // namespace kestrove
