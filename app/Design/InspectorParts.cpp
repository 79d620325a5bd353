/*
 * Turns file items, byte counts and paths into the words, colours and small widgets an inspector
 * page shows. Colours and fonts come from Theme at each call. categoryOf is the base of the kind
 * summary: kindCounts tallies items by its answer, and pillText words one category and count
 * through categoryWord. makeFactsGrid and sectionLabel build widgets without a parent, which the
 * caller places and owns. The queue behind changes() is the state that callers share.
 */
#include "Design/InspectorParts.h"

#include "Design/Appearance.h"
#include "Support/Format.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QSet>
#include <algorithm>

#include "Design/Modal.h"

namespace kestrove {

namespace InspectorParts {

namespace {

using Theme::withAlpha;

// The parent types count as well as the type's own name, so one general name in the list also
// takes in the more special types derived from it. An empty list matches nothing.
bool conformsToAny(const QMimeType& type, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const QString n = QString::fromLatin1(name);
        if (type.name() == n || type.inherits(n)) return true;
    }
    return false;
}

bool startsWithAny(const QString& name, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes)
        if (name.startsWith(QLatin1String(prefix))) return true;
    return false;
}

} // namespace

// The inspector draws in the theme's colours and its standard fonts.
QColor panelColor() {
    return Theme::color(Theme::Role::panel);
}

QColor secondaryText() {
    return Theme::color(Theme::Role::secondaryText);
}

QColor tertiaryText() {
    return Theme::color(Theme::Role::tertiaryText);
}

QColor chipColor() {
    return Theme::color(Theme::Role::chip);
}

QFont systemFont(double points, QFont::Weight weight) {
    return Theme::systemFont(points, weight);
}

QFont sectionFont() {
    return systemFont(10.5, QFont::DemiBold);
}

// The first rule that fits wins, so the order of the tests is part of the result. Kind is asked
// before the content type, which settles folders and packages without a MIME lookup.
Theme::Category categoryOf(const FileItem& item) {
    using C = Theme::Category;
    if (item.kind == FileItem::Kind::folder) return C::folder;
    const QString ext = item.pathExtension();
    if (item.kind == FileItem::Kind::package) return ext == QLatin1String("app") ? C::app : C::document;
    const std::optional<QMimeType> type = item.contentType();
    // Without a content type the answer is `other` at once; the extension sets below are not
    // consulted, even for a name ending in "zip".
    if (!type) return C::other;
    const QString name = type->name();
    static const QSet<QString> archiveExt = {"zip", "gz", "tgz", "7z", "rar", "xz", "bz2", "dmg"};
    static const QSet<QString> codeExt = {"swift", "js", "ts",   "tsx", "jsx",  "py",  "rb",
                                          "go",    "rs", "c",    "h",   "cpp",  "m",   "java",
                                          "kt",    "sh", "toml", "css", "html", "lock"};
    static const QSet<QString> documentExt = {"doc",  "docx", "pages", "key", "numbers",
                                              "xlsx", "pptx", "md",    "rtf", "epub"};
    // The media prefixes must come before the inheritance tests: image/svg+xml derives from
    // application/xml and would otherwise be taken for code.
    if (name.startsWith(QLatin1String("image/"))) return C::image;
    if (name.startsWith(QLatin1String("video/"))) return C::video;
    if (name.startsWith(QLatin1String("audio/"))) return C::audio;
    if (archiveExt.contains(ext) ||
        conformsToAny(*type, {"application/x-archive", "application/zip", "application/x-compressed-tar",
                              "application/x-tar", "application/x-cd-image", "application/gzip"}))
        return C::archive;
    // Tested ahead of the executables because a shell script's MIME type also derives from
    // application/x-executable; the other way round, scripts would show as apps.
    if (codeExt.contains(ext) ||
        conformsToAny(*type, {"text/x-csrc", "application/x-shellscript", "application/json",
                              "application/xml", "application/x-yaml", "text/x-script"}) ||
        startsWithAny(name, {"text/x-"}))
        return C::code;
    if (conformsToAny(*type,
                      {"application/x-executable", "application/x-sharedlib", "application/x-desktop"}))
        return C::app;
    // The broad "text/" prefix works only this late: text/x-python has already left as code
    // through "text/x-", while text/plain gets here and becomes a document.
    if (documentExt.contains(ext) || name.startsWith(QLatin1String("text/")) ||
        conformsToAny(*type, {"application/pdf", "application/vnd.oasis.opendocument.presentation",
                              "application/vnd.oasis.opendocument.spreadsheet",
                              "application/vnd.oasis.opendocument.text"}))
        return C::document;
    return C::other;
}

// The switch has no default, so a compiler can warn when a new category lacks a word. `other`
// breaks out to the shared "File" at the end.
QString categoryWord(Theme::Category category) {
    switch (category) {
    case Theme::Category::folder:
        return QStringLiteral("Folder");
    case Theme::Category::image:
        return QStringLiteral("Image");
    case Theme::Category::video:
        return QStringLiteral("Video");
    case Theme::Category::audio:
        return QStringLiteral("Audio");
    case Theme::Category::document:
        return QStringLiteral("Document");
    case Theme::Category::code:
        return QStringLiteral("Code");
    case Theme::Category::archive:
        return QStringLiteral("Archive");
    case Theme::Category::app:
        return QStringLiteral("App");
    case Theme::Category::other:
        break;
    }
    return QStringLiteral("File");
}

// Only a count of exactly 1 keeps the singular, so 0 gives "0 folders". The plural is a bare "s",
// which any word added to categoryWord has to bear.
QString pillText(Theme::Category category, qsizetype count) {
    QString word = categoryWord(category).toLower();
    if (count != 1) word += QLatin1Char('s');
    return QString::number(count) + QLatin1Char(' ') + word;
}

// Counts first, then orders, then cuts, so the limit drops the smallest groups. With 5 documents,
// 3 images and 1 folder and a limit of 2, documents and images remain. An empty list of items
// gives an empty result.
QList<QPair<Theme::Category, qsizetype>> kindCounts(const QList<FileItem>& items, qsizetype limit) {
    QHash<Theme::Category, qsizetype> counts;
    for (const FileItem& item : items)
        ++counts[categoryOf(item)];
    QList<QPair<Theme::Category, qsizetype>> list;
    // A QHash has no dependable order, so the list is filled by walking allCategories; this gives
    // ties the same order each time. A category absent from allCategories would be counted but not
    // listed.
    for (Theme::Category c : Theme::allCategories)
        if (counts.contains(c)) list.append({c, counts.value(c)});
    // Stability matters here: categories with equal counts keep the order of the walk above.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (list.size() > limit) list.resize(limit);
    return list;
}

QString byteText(int64_t bytes) {
    return bytes == 0 ? QStringLiteral("Zero bytes") : Format::byteCount(bytes);
}

QLabel* sectionLabel(const QString& word) {
    auto* label = new QLabel(word.toUpper());
    label->setObjectName(QStringLiteral("inspectorSection"));
    label->setFont(sectionFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tertiaryText());
    label->setPalette(palette);
    return label;
}

QString abbreviatedPath(const QString& path, const QString& home) {
    // With a home of "/" each absolute path would lie below it, so such a home, like an empty one,
    // leaves the path as it is.
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    if (path == home) return QStringLiteral("~");
    // The added slash keeps a sibling out: for home "/home/me", "/home/merry" is not shortened.
    // mid() starts at the slash after the home, so the result reads "~/Documents".
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

int ask(const QString& message, const QString& informative, const QStringList& buttons) {
    PaneAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    for (const QString& title : buttons)
        alert.addButton(title);
    // Answers like the alert: 1000 + the button's index, -1 otherwise.
    const int answer = alert.run(QApplication::activeWindow());
    const int index = answer - PaneAlert::firstButton;
    // The range check uses the index but the raw answer is returned: with two buttons, firstButton
    // + 1 comes back unchanged and firstButton + 2 becomes -1. Callers compare with firstButton
    // plus an index, not with the bare index.
    return index >= 0 && index < buttons.size() ? answer : -1;
}

SerialQueue& changes() {
    // Created on the first call and never deleted, so no destructor runs at exit while work may
    // still be using the queue. Each caller gets the same queue, which is what puts their changes
    // in one order.
    static SerialQueue* queue = new SerialQueue; // lives as long as the program
    return *queue;
}

} // namespace InspectorParts

// The fixed label width and the column gap are taken from `width`, and the value gets the rest:
// 300 leaves 300 - 72 - 10 = 218. A change to the 72 or the 10 must be made in the column setup,
// the label and the value's width together. Widths too small for this are held at 1.
QWidget* makeFactsGrid(const QList<Fact>& facts, int width) {
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("inspectorFacts"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setVerticalSpacing(6);
    layout->setHorizontalSpacing(10);
    layout->setColumnMinimumWidth(0, 72);
    const QFont font = InspectorParts::systemFont(12);
    int row = 0;
    for (const Fact& fact : facts) {
        auto* label = new QLabel(fact.first);
        label->setFont(font);
        label->setFixedWidth(72);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, InspectorParts::secondaryText());
        label->setPalette(palette);
        auto* value = new QLabel(fact.second);
        value->setFont(font);
        value->setWordWrap(true);
        // Plain text keeps a value that happens to look like markup, such as a file name with
        // angle brackets, from being rendered as rich text.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // A definite width, so that a wrapping value is as tall as its lines.
        value->setFixedWidth(std::max(1, width - 72 - 10));
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(label, row, 0);
        layout->addWidget(value, row, 1);
        ++row;
    }
    layout->setColumnStretch(1, 1);
    grid->setFixedWidth(std::max(1, width));
    return grid;
}

KindPill::KindPill(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), m_color(color), m_label(new QLabel(text)) {
    setObjectName(QStringLiteral("kindPill"));
    auto* layout = new QHBoxLayout(this);
    // The left margin of 20 reserves room for the dot that paintEvent draws: 8 before it, 7 for
    // its diameter and 5 before the text. The dot is not a widget, so the layout knows of it only
    // through this sum.
    layout->setContentsMargins(8 + 7 + 5, 3, 9, 3);
    layout->setSpacing(5);
    m_label->setFont(InspectorParts::systemFont(11, QFont::Medium));
    m_label->setTextFormat(Qt::PlainText);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, InspectorParts::secondaryText());
    m_label->setPalette(palette);
    layout->addWidget(m_label);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString KindPill::text() const {
    return m_label->text();
}

// Draws the capsule and the dot beneath the child label, which paints itself afterwards. A corner
// radius of half the height makes the ends half circles.
void KindPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(InspectorParts::chipColor());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setBrush(m_color);
    // The 8 and 7 must agree with the left margin set in the constructor. The dot is centred
    // vertically: in a pill 21 high its top is at (21 - 7) / 2 = 7.
    p.drawEllipse(QRectF(8, (r.height() - 7) / 2, 7, 7));
}

} // namespace kestrove
