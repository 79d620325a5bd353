/*
 * Finds a folder's readme and shows its beginning in a card with a title and a body that folds
 * away. A folder passed to follow starts a worker that looks for the file, decodes its text and
 * parses the Markdown; the result then fills or hides the card, while no folder hides it at once.
 * Each such call raises a generation number, so the result for a folder left in the meantime is
 * dropped. The filled signal comes after the card is shown or hidden, and the margin around the
 * card relies on that order to show or hide itself.
 */
#include "Preview/ReadmeCard.h"

#include "Design/HeaderControls.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Preview/TextPreview.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStringDecoder>
#include <QTextEdit>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

bool isWhiteSpaceOnly(const QString& line) {
    for (QChar c : line)
        if (!c.isSpace()) return false;
    return true;
}

} // namespace

std::optional<QUrl> ReadmeCard::readme(const QUrl& folder) {
    if (!folder.isLocalFile()) return std::nullopt;
    DirectoryReader reader(FileUrl::path(folder));
    if (!reader.isOpen()) return std::nullopt;
    DirectoryReader::Entry entry;
    // The first match in the reader's order wins; there is no preference among the four names.
    while (reader.next(entry)) {
        // The name is kept as bytes and only its copy is lowered for comparing, so "README.MD"
        // matches while the URL keeps the spelling on disk.
        const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
        const QByteArray lower = name.toLower();
        if (lower == "readme.md" || lower == "readme" || lower == "readme.txt" || lower == "readme.markdown")
            return FileUrl::appendingBytes(folder, name);
    }
    return std::nullopt;
}

// Gives an empty string both for a file that can't be opened and for one that isn't valid UTF-8,
// so no half-decoded text reaches the card.
QString ReadmeCard::readText(const QUrl& file) {
    const QByteArray path = FileUrl::path(file);
    const RegularFile readme = RegularFile::open(path);
    if (!readme.isOpen()) return {};
    // One byte more than the limit tells a longer file from one that ends exactly there.
    QByteArray bytes = readme.head(readLimit + 1);
    if (bytes.size() > readLimit) {
        // Cut at the limit, then step back over a character cut in half.
        bytes.truncate(readLimit);
        // Steps back over continuation bytes until `lead` is just past the character's first byte.
        // If the cut leaves E2 82, the start of a three-byte character, E2 asks for 3 bytes but
        // only 2 are there, so both go; with E2 82 AC complete, nothing is removed.
        qsizetype lead = bytes.size();
        while (lead > 0 && bytes.size() - lead < 4 && (uchar(bytes.at(lead - 1)) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const uchar first = uchar(bytes.at(lead - 1));
            const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (length > bytes.size() - (lead - 1)) bytes.truncate(lead - 1);
        }
    }
    // Stateless makes an unfinished character at the end an error instead of holding it for a next
    // call, so without the step back above a long file could be refused for its cut alone.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString() : text;
}

// The title is the file's name and its first line that isn't blank, without hash marks:
// "README.md" with "## Setup" gives "README.md  —  Setup". A text with only blank lines leaves the
// name alone.
QString ReadmeCard::titleFor(const QString& name, const QString& text) {
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.isEmpty() || isWhiteSpaceOnly(line)) continue;
        line.remove(QLatin1Char('#'));
        return name + QStringLiteral("  \u2014  ") + line.trimmed();
    }
    return name;
}

ReadmeCard::ReadmeCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ReadmeCard"));
    // The choice is stored for all cards but read only here; a card that already exists keeps its
    // own state until it is flipped.
    m_expanded = UserDefaults::standard().boolValue(expandedKey, false);

    m_symbol = new QLabel(this);
    m_symbol->setPixmap(
        HeaderPalette::tinted(Symbols::icon(QStringLiteral("book.pages")), Theme::accent(), 14, devicePixelRatioF()));
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("ReadmeTitle"));
    // The title holds text from the file, so anything that looks like HTML must appear as written.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::systemFont(12, QFont::DemiBold));
    // The label's own width is ignored, so a long first line can't force the card and its pane
    // wider.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("ReadmeToggle"));
    m_toggle->setAutoRaise(true);
    m_toggle->setFocusPolicy(Qt::NoFocus);
    connect(m_toggle, &QToolButton::clicked, this, &ReadmeCard::flip);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(m_symbol);
    header->addWidget(m_title, 1);
    header->addWidget(m_toggle);

    m_body = new QTextEdit(this);
    m_body->setObjectName(QStringLiteral("ReadmeBody"));
    m_body->setReadOnly(true);
    m_body->setFrameShape(QFrame::NoFrame);
    // Neither the viewport nor the style paints a background, which lets the tint from paintEvent
    // show through.
    m_body->viewport()->setAutoFillBackground(false);
    m_body->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    m_body->document()->setDocumentMargin(3);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 8, 10, 8);
    stack->setSpacing(6);
    stack->addLayout(header);
    stack->addWidget(m_body);
    apply();
}

void ReadmeCard::apply() {
    // The open body has one height whatever the length of the text, which scrolls inside it.
    m_body->setFixedHeight(m_expanded ? bodyHeight : 0);
    m_body->setVisible(m_expanded);
    m_toggle->setIcon(
        Symbols::icon(m_expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down")));
    m_toggle->setAccessibleName(m_expanded ? L("Collapse") : L("Expand"));
    m_toggle->setToolTip(m_toggle->accessibleName());
}

void ReadmeCard::flip() {
    m_expanded = !m_expanded;
    UserDefaults::standard().setValue(expandedKey, m_expanded);
    apply();
}

QString ReadmeCard::titleText() const {
    return m_title->text();
}

void ReadmeCard::show(const QUrl& url, const QString& text) {
    // Parses on the calling thread, so the text is cut first; showFolder does the same work on its
    // worker and calls the other overload.
    show(url, text, MarkdownReader::read(text.left(shownCharacters)));
}

void ReadmeCard::show(const QUrl& url, const QString& text, const QList<MarkdownReader::Line>& lines) {
    m_file = url;
    const QString name = FileUrl::lastComponent(url);
    m_title->setText(titleFor(name, text));
    m_title->setToolTip(DisplayName::tip(m_title->text()));
    TextPreview::markdown(lines, m_body->document());
    // Named with its class because the overloads here hide QWidget's own show. It must come before
    // the signal, whose receiver checks whether the card is hidden.
    QWidget::show();
    Q_EMIT filled();
}

void ReadmeCard::showFolder(const QUrl& folder) {
    const quint64 generation = ++m_generation;
    struct Read {
        std::optional<QUrl> file;
        QString text;
        QList<MarkdownReader::Line> lines;
    };
    WorkPools::run(
        WorkPools::forUrl(folder), this,
        [folder] {
            Read read;
            read.file = readme(folder);
            // A readme that can't be read still counts as found: the card appears with the file's
            // name as its title. Only a missing file hides it.
            read.text = read.file ? readText(*read.file) : QString();
            read.lines = MarkdownReader::read(read.text.left(shownCharacters));
            return read;
        },
        [this, generation](const Read& read) {
            // Another folder, or none, was asked for since; that later call decides what the card
            // shows, so nothing is touched or signalled here.
            if (m_generation != generation) return;
            if (!read.file) {
                m_file.reset();
                hide();
                Q_EMIT filled();
                return;
            }
            show(*read.file, read.text, read.lines);
        });
}

void ReadmeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, Theme::accentSoft());
}

// The pane's card.

ReadmeCard* ReadmeCard::in(QWidget* paneBody, bool create) {
    // Returns the pane's card, looking for an existing one first so that repeated calls don't add
    // a second. Null when there is none and `create` is false, or when the pane has no vertical
    // box layout to put it in.
    if (!paneBody) return nullptr;
    if (auto* card = paneBody->findChild<ReadmeCard*>(QStringLiteral("ReadmeCard"))) return card;
    auto* box = qobject_cast<QVBoxLayout*>(paneBody->layout());
    if (!create || !box) return nullptr;
    // Under the files: before the status line when there is one.
    int at = box->count();
    // Spacers and nested layouts have no widget and are passed over. With the status line at index
    // 2, the margin is inserted at 2 and the status line moves to 3; without one it goes to the
    // end.
    for (int i = 0; i < box->count(); ++i)
        if (QWidget* w = box->itemAt(i)->widget(); w && w->objectName() == QLatin1String("StatusLine"))
            at = i;
    auto* margin = new QWidget(paneBody);
    margin->setObjectName(QStringLiteral("ReadmeMargin"));
    auto* inner = new QVBoxLayout(margin);
    inner->setContentsMargins(14, 6, 14, 6);
    auto* card = new ReadmeCard(margin);
    // Hidden explicitly, or showing the margin later would show the card along with it.
    card->hide();
    inner->addWidget(card);
    box->insertWidget(at, margin);
    margin->hide();
    // Asks isHidden and not isVisible: inside a hidden margin the card isn't visible even after
    // its show, so the margin would never open.
    connect(card, &ReadmeCard::filled, margin, [margin, card] { margin->setVisible(!card->isHidden()); });
    return card;
}

void ReadmeCard::follow(const std::optional<QUrl>& folder) {
    if (folder) {
        showFolder(*folder);
        return;
    }
    // Outdates a lookup still under way, which could otherwise bring the card back after it is
    // hidden here.
    ++m_generation;
    m_file.reset();
    hide();
    Q_EMIT filled();
}

} // namespace kestrove
