/*
 * Shows three digests of one file in a floating panel and compares them with a pasted one. The
 * constructor builds the rows and starts hashing on a worker; the result is posted back to
 * finished, which fills the labels and runs the comparison. Typing runs the same comparison, so
 * text pasted before the digests are ready is judged when they arrive. Closing the panel deletes
 * it, and the destructor raises a shared flag that tells the worker to stop.
 */
#include "Tools/Small/ChecksumWindow.h"

#include "Inspector/TagEditor.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QThreadPool>
#include <algorithm>

namespace kestrove {

namespace {

// Panels add themselves when constructed and leave in their destructor, so a pointer in the list
// refers to a panel that still exists. The list doesn't own them.
QList<ChecksumWindow*>& checksumPanels() {
    static QList<ChecksumWindow*> list;
    return list;
}

// The order is shared with the grid rows and with the values stored by finished; changing it in
// one place would label digests wrongly.
const char* const digestNames[3] = {"SHA-256", "SHA-1", "MD5"};

// The window a new panel floats over: the active main window, never another
// panel (which would take the new one with it when it closes).
QWidget* checksumOwner() {
    QWidget* owner = QApplication::activeWindow();
    // Climbs from a panel to the window that holds its parent until that is no longer a tool
    // window. A tool window without a parent ends the climb, and the new panel then gets no owner.
    while (owner && owner->windowType() == Qt::Tool && owner->parentWidget())
        owner = owner->parentWidget()->window();
    return owner && owner->windowType() == Qt::Tool ? nullptr : owner;
}

} // namespace

ChecksumWindow* ChecksumWindow::show(const QUrl& file) {
    auto* panel = new ChecksumWindow(file, checksumOwner());
    // The static show of this class hides the inherited one, hence the qualified call.
    panel->QWidget::show();
    panel->raise();
    panel->activateWindow();
    return panel;
}

QList<ChecksumWindow*> ChecksumWindow::open() {
    return checksumPanels();
}

// Gives an empty text while there is nothing to compare. The expected text is trimmed and
// lowercased, so " AB12 " is compared as "ab12"; it must equal a whole digest, and a part of one
// doesn't match.
QString ChecksumWindow::verdict(const QString& expected, const QStringList& values) {
    const QString text = expected.trimmed().toLower();
    if (text.isEmpty() || values.isEmpty()) return {};
    for (int i = 0; i < values.size() && i < 3; ++i)
        if (!values[i].isEmpty() && values[i] == text)
            return L("\u2713 Matches the %1 checksum.").arg(QString::fromLatin1(digestNames[i]));
    return L("\u2717 Doesn't match. The file may be damaged or not the one you expected.");
}

ChecksumWindow::ChecksumWindow(const QUrl& file, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_file(file),
      m_cancel(std::make_shared<CancelFlag>()) {
    setObjectName(QStringLiteral("ChecksumWindow"));
    // Without this a closed panel would only be hidden: its hashing would run on and it would stay
    // in the list of open panels.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L("Checksums \u2014 %1").arg(DisplayName::visible(FileUrl::lastComponent(file))));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setVerticalSpacing(8);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(11);
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromLatin1(digestNames[i]);
        grid->addWidget(new QLabel(name + QLatin1Char(':')), i, 0, Qt::AlignRight);
        auto* value = new QLabel(L("\u2026"));
        value->setObjectName(QStringLiteral("checksumValue") + QString::number(i));
        value->setFont(mono);
        // Room for the longest digest on one line: hexadecimal has no place to wrap.
        value->setMinimumWidth(
            std::max(440, QFontMetrics(mono).horizontalAdvance(QString(64, QLatin1Char('0')))));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        grid->addWidget(value, i, 1);
        auto* copy = new QPushButton(L("Copy"));
        copy->setObjectName(QStringLiteral("checksumCopy") + QString::number(i));
        copy->setEnabled(false);
        // Reads the label at the time of the click. The button stays off until a digest is there,
        // so the placeholder can't be copied.
        connect(copy, &QPushButton::clicked, this, [value] {
            if (QClipboard* board = QGuiApplication::clipboard()) board->setText(value->text());
        });
        grid->addWidget(copy, i, 2);
        m_labels.append(value);
        m_copies.append(copy);
    }
    grid->addWidget(new QLabel(L("Expected:")), 3, 0, Qt::AlignRight);
    m_expected = new QLineEdit;
    m_expected->setObjectName(QStringLiteral("checksumExpected"));
    m_expected->setPlaceholderText(L("Paste a checksum to compare"));
    m_expected->setMinimumWidth(440);
    connect(m_expected, &QLineEdit::textChanged, this, [this] { compare(); });
    grid->addWidget(m_expected, 3, 1);
    m_verdict = new QLabel;
    m_verdict->setObjectName(QStringLiteral("checksumVerdict"));
    m_verdict->setWordWrap(true);
    grid->addWidget(m_verdict, 4, 1);
    grid->setRowStretch(5, 1);
    resize(sizeHint().expandedTo(QSize(560, 200)));
    checksumPanels().append(this);

    const ContextPost post(this);
    // The worker gets its own share of the flag, which therefore outlives the panel. It never uses
    // the panel directly; the guarded pointer is tested in the posted call.
    const std::shared_ptr<CancelFlag> cancel = m_cancel;
    QPointer<ChecksumWindow> self(this);
    WorkPools::forUrl(file)->start([file, post, cancel, self] {
        const std::optional<Hashing::Checksums> sums =
            Hashing::checksums(file, [cancel] { return cancel->isOn(); });
        // A cancelled run ends here, so its result isn't taken for a file that couldn't be read.
        if (cancel->isOn()) return;
        post([self, sums] {
            if (self) self->finished(sums);
        });
    });
}

ChecksumWindow::~ChecksumWindow() {
    m_cancel->set();
    checksumPanels().removeAll(this);
}

void ChecksumWindow::finished(const std::optional<Hashing::Checksums>& sums) {
    // A failed read stores three empty strings, not an empty list, so the indexes below stay
    // valid; verdict skips empty values when it looks for a match.
    m_values = sums ? QStringList{sums->sha256, sums->sha1, sums->md5} : QStringList{{}, {}, {}};
    for (int i = 0; i < 3; ++i) {
        m_labels[i]->setText(sums ? m_values[i] : L("Couldn't read the file."));
        m_copies[i]->setEnabled(bool(sums));
    }
    compare();
    Q_EMIT computed();
}

void ChecksumWindow::compare() {
    const QString text = verdict(m_expected->text(), m_values);
    if (!text.isEmpty()) {
        // The colour follows the verdict's first character, so a translation of the matching text
        // has to keep the check mark in front or it would turn red.
        const bool matches = text.startsWith(QChar(0x2713));
        QPalette palette = m_verdict->palette();
        palette.setColor(QPalette::WindowText,
                         TagEditor::color(matches ? FileTag::Color::green : FileTag::Color::red));
        m_verdict->setPalette(palette);
    }
    m_verdict->setText(text);
}

} // namespace kestrove
