/*
 * Runs one sharing session at a time between this computer and a phone's browser. A single
 * long-lived model starts the bridge, holds the lists and the address, and numbers each session; a
 * page widget draws that state and redraws it on the model's changed signal. Clicks on the page
 * call back into the model, which updates its list, tells the bridge and then signals. A session
 * can end through the stop button, the page's destructor or a one-second timer. The last two check
 * the session number, so a page left from an earlier session can't stop a newer one.
 */
#include "Share/PhonePanel.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/OpenWith.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileOps/OperationRecord.h"
#include "Operations/OperationCenter.h"
#include "Share/PhoneBridge.h"
#include "Share/QrEncoder.h"
#include "Share/ShareLinks.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// Plain text is forced because file names pass through here: a name such as <b>x</b> appears as
// typed instead of being rendered as markup.
QLabel* phoneWords(const QString& text, double points, bool secondary) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setFont(Theme::systemFont(points));
    if (secondary) useSecondaryText(l);
    return l;
}

// Empties a layout, nested ones included. Widgets go through deleteLater, so one that is still
// handling an event lives until control is back in the event loop. A nested layout is its own
// item, so it is emptied first and then freed by the delete below.
void clearPhoneLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clearPhoneLayout(inner);
        delete item;
    }
}

bool pageShown() {
    return ToolWindow::window(QLatin1String(PhonePanel::toolIdentifier)) != nullptr;
}

// The code card and the lists beside it where both fit the page's width,
// else the card above the lists.
class PhoneBody : public QWidget {
public:
    static constexpr int cardWidth = 300;
    static constexpr int stackedCardWidth = 360;
    static constexpr int listsWidth = 320; // the least the lists take beside the card
    static constexpr int gap = 18;

    // The lists arrive as a layout without a parent; adding it here makes this widget the parent
    // of everything in it. The direct call to arrange gives the card a fixed width before any
    // resize event has come.
    PhoneBody(QWidget* card, QLayout* lists) : m_card(card) {
        setObjectName(QStringLiteral("PhoneBody"));
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(gap);
        m_layout->addWidget(card, 0, Qt::AlignTop | Qt::AlignLeft);
        m_layout->addLayout(lists, 1);
        arrange(width());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        arrange(event->size().width());
    }

private:
    // The switch comes at 300 + 18 + 320 = 638 pixels. At 638 the card is 300 wide with the lists
    // beside it; at 637 it moves on top and is 360 wide; at 340 it shrinks to 340, so it never
    // exceeds the page.
    void arrange(int width) {
        const bool beside = width >= cardWidth + gap + listsWidth;
        m_layout->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        m_card->setFixedWidth(beside ? cardWidth : std::min(stackedCardWidth, width));
    }

    QWidget* m_card;
    QBoxLayout* m_layout;
};

} // namespace

// Gives a null image when there is no encoder or no usable code, and callers test for that. A code
// 25 modules wide becomes (25 + 2 * 4) * 12 = 396 pixels square.
QImage PhoneQR::image(const QString& text) {
    QrEncoder::Encoder* encoder = QrEncoder::encoder();
    if (!encoder) return {};
    int width = 0;
    const QByteArray modules = encoder->modules(text.toUtf8(), &width);
    // The loop below indexes width * width bytes, so any other length is refused here rather than
    // read past its end. The product is taken in qsizetype to keep it from overflowing int.
    if (width <= 0 || modules.size() != qsizetype(width) * width) return {};
    constexpr int scale = 12;
    constexpr int quiet = 4;
    const int size = (width + 2 * quiet) * scale;
    QImage image(size, size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels. This fill makes the quiet zone and the light
    // modules, so only dark modules are painted afterwards.
    image.fill(Qt::white);
    QPainter painter(&image);
    // Module (0, 0) lands at pixel (48, 48), just inside the quiet zone.
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            if (modules[qsizetype(y) * width + x])
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
    // Ended explicitly so that no painter is active on the image when it is handed to the caller.
    painter.end();
    return image;
}

PhonePanel& PhonePanel::shared() {
    static PhonePanel* panel = new PhonePanel; // kept until quit
    return *panel;
}

// The home folder is only the starting value; open replaces it. The timer is set up here but
// started by open, and both connections last as long as the panel does.
PhonePanel::PhonePanel() {
    folder = FileUrl::fromPath(qgetenv("HOME"), true);
    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        // The numbers differ only while open is partway through showing a new page. A tick at that
        // moment just stops the timer, which open starts again as its last step but one.
        if (!PhoneBridge::shared().isRunning() || m_watchGeneration != generation) return m_watch.stop();
        if (!pageShown()) {
            PhoneBridge::shared().stop();
            m_watch.stop();
        }
    });
    connect(&PhoneBridge::shared(), &PhoneBridge::received, this,
            [this](const QUrl& file) { receivedFile(file); });
}

// With a session already on screen, the files join it and its window comes forward; the running
// session keeps its receiving folder and into is not used. Otherwise a new session starts, and the
// model's lists and address change only once the bridge has started.
void PhonePanel::open(const QList<QUrl>& files, const QUrl& into, FolderViewController* pane) {
    PhoneBridge& bridge = PhoneBridge::shared();
    if (bridge.isRunning() && pageShown()) {
        add(files);
        if (QWidget* window = ToolWindow::window(QLatin1String(toolIdentifier))) {
            window->raise();
            window->activateWindow();
        }
        return;
    }
    if (!bridge.start(files, into)) {
        // This compares against the bridge's own untranslated wording, so the two texts must stay
        // identical. Any other error gets the general title, with the bridge's text as the detail.
        const bool network = bridge.error() == u"This computer isn't on a network.";
        OperationCenter::shared().alert(network ? L("This computer isn't on a network.")
                                                : L("Sharing couldn't start."),
                                        network ? L("Connect to Wi-Fi and try again.") : bridge.error());
        bridge.stop();
        return;
    }
    // All of this is set before the window is shown, because the page's constructor calls refresh
    // and reads it at once.
    sending = files;
    received.clear();
    folder = into;
    address = bridge.address();
    qr = address ? PhoneQR::image(*address) : QImage();
    // Raised before the new page is shown: if an old page is destroyed on the way, it reports its
    // own lower number and pageGone ignores it. The copy fixes the number that the new page will
    // report.
    ++generation;
    const int shown = generation;
    ToolWindow::show(QLatin1String(toolIdentifier), L("Phone"), {}, pane,
                     [this, shown] { return new PhonePage(this, shown); });
    // The watch starts after the window exists. A tick that found no page would stop the bridge
    // that was just started.
    m_watchGeneration = generation;
    m_watch.start();
    Q_EMIT changed();
}

void PhonePanel::add(const QList<QUrl>& files) {
    // Which of them are plain folders is read on their volumes' pool.
    WorkPools::run(
        WorkPools::forUrls(files), this,
        [files] {
            QList<QUrl> offered;
            for (const QUrl& url : files) {
                const auto status = FileStatus::read(FileUrl::path(url), true);
                // A bundle folder stays in the offer although it is a directory, and so does an
                // item whose status can't be read.
                if (status && status->isDirectory() && !FileItem::isBundleFolder(FileUrl::path(url)))
                    continue;
                offered.append(url);
            }
            return offered;
        },
        [this](const QList<QUrl>& offered) {
            // Duplicates are dropped here rather than in the worker, since the list may have
            // changed while the worker ran. With a already offered, choosing a, b, b leaves just
            // b.
            QList<QUrl> kept;
            for (const QUrl& url : offered)
                if (!sending.contains(url) && !kept.contains(url)) kept.append(url);
            // With nothing new there is no signal, so the page isn't rebuilt.
            if (kept.isEmpty()) return;
            sending += kept;
            // The bridge takes the whole list, not the additions, and has it before the page
            // redraws.
            PhoneBridge::shared().setSending(sending);
            Q_EMIT changed();
        });
}

// The signal makes the page rebuild its rows, including the button that asked for this, which is
// why the page queues its call.
void PhonePanel::remove(const QUrl& file) {
    sending.removeAll(file);
    PhoneBridge::shared().setSending(sending);
    Q_EMIT changed();
}

// The bridge stops before the window closes. The destroyed page then reports through pageGone,
// which can ask the bridge to stop a second time.
void PhonePanel::stop() {
    PhoneBridge::shared().stop();
    ToolWindow::close(QLatin1String(toolIdentifier));
}

// Called from the page's destructor, so the check is queued until that has finished and the window
// can be gone. If page 3 was replaced by page 4, the numbers differ and the bridge keeps running.
void PhonePanel::pageGone(int pageGeneration) {
    QPointer<PhonePanel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, pageGeneration] {
            if (self && pageGeneration == self->generation && !pageShown()) PhoneBridge::shared().stop();
        },
        Qt::QueuedConnection);
}

// The file is in the list before the signal goes out, so the refresh that follows already shows
// it.
void PhonePanel::receivedFile(const QUrl& file) {
    received.append(file);
    auto record = OperationRecord::make(OperationRecord::Kind::copy);
    record->add(OperationRecord::Step::created(file));
    OperationCenter::shared().record(record);
    Q_EMIT changed();
}

// --- Page ---

PhonePage::PhonePage(PhonePanel* model, int generation, QWidget* parent)
    : QWidget(parent), m_model(model), m_generation(generation) {
    // The fixed parts are built once here. The two list cards are left empty, and refresh fills
    // them through m_sending and m_received.
    setObjectName(QStringLiteral("PhonePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PageColumn(900);
    outer->addWidget(page);

    // Stop Sharing goes under the heading where its text would have less
    // than 360 points beside it.
    auto* headerRow = new WrappingRow(360);
    headerRow->setSpacing(12);
    headerRow->addWidget(
        new ToolHeader(L("Phone"), L("Send files to your phone and get photos back, with no app and "
                                     "no cable. Scan the code with the phone's camera; it must be on "
                                     "the same Wi-Fi.")),
        1, Qt::AlignTop);
    auto* stop = new QPushButton(Symbols::icon(QStringLiteral("stop.circle.fill")), L("Stop Sharing"));
    stop->setObjectName(QStringLiteral("PhoneStopSharing"));
    stop->setToolTip(L("Stop sharing and close this page"));
    stop->setStyleSheet(QStringLiteral("QPushButton { background: #dc2626; color: white; border-radius: 6px; "
                                       "padding: 6px 14px; font-weight: 600; }"));
    connect(stop, &QPushButton::clicked, this, [model] { model->stop(); });
    headerRow->addWidget(stop, 0, Qt::AlignTop);
    page->content()->addLayout(headerRow);

    auto* codeCard = new PageCard(16);
    codeCard->setObjectName(QStringLiteral("PhoneCodeCard"));
    m_qr = new QLabel;
    m_qr->setObjectName(QStringLiteral("PhoneQRCode"));
    m_qr->setFixedSize(240, 240);
    m_qr->setAlignment(Qt::AlignCenter);
    m_qr->setStyleSheet(QStringLiteral("background: white; border-radius: 14px;"));
    codeCard->content()->addWidget(m_qr, 0, Qt::AlignHCenter);
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(6);
    m_address = phoneWords({}, 10, true);
    m_address->setObjectName(QStringLiteral("PhoneAddress"));
    m_address->setFont(QFont(QStringLiteral("monospace"), 9));
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressRow->addWidget(m_address, 1);
    m_copy = new QToolButton;
    m_copy->setObjectName(QStringLiteral("PhoneCopyAddress"));
    m_copy->setAutoRaise(true);
    m_copy->setIcon(Symbols::icon(QStringLiteral("doc.on.doc")));
    m_copy->setToolTip(L("Copy the address"));
    connect(m_copy, &QToolButton::clicked, this, [this] {
        // Without an address the click does nothing. After a copy the checkmark stays, as refresh
        // doesn't touch this button.
        if (!m_model->address) return;
        ShareLinks::copy({*m_model->address});
        m_copy->setIcon(Symbols::icon(QStringLiteral("checkmark")));
    });
    addressRow->addWidget(m_copy);
    codeCard->content()->addLayout(addressRow);
    // The page is plain HTTP: the address is all a visitor needs.
    auto* lock =
        phoneWords(L("Anyone on the same network who sees this address or code can use it while this "
                     "page is open. Sharing stops when you leave this page."),
                   11.5, true);
    lock->setObjectName(QStringLiteral("PhoneWhoCanUseIt"));
    lock->setWordWrap(true);
    codeCard->content()->addWidget(lock);

    auto* lists = new QVBoxLayout;
    lists->setSpacing(10);
    auto* sendingTitle = new QHBoxLayout;
    sendingTitle->addWidget(new PageSectionTitle(L("Sending to your phone")));
    sendingTitle->addStretch(1);
    lists->addLayout(sendingTitle);
    auto* add = new QPushButton(Symbols::icon(QStringLiteral("plus")), L("Add Files…"));
    add->setObjectName(QStringLiteral("PhoneAddFiles"));
    connect(add, &QPushButton::clicked, this, [this] {
        Desk::FileQuestion question;
        question.parent = this;
        question.title = L("Add Files…");
        question.pick = Desk::FileQuestion::Pick::files;
        const QList<QUrl> chosen = Desk::shared().choose(question);
        if (!chosen.isEmpty()) m_model->add(chosen);
    });
    auto* sendingCard = new PageCard(6);
    m_sending = sendingCard->content();
    // Added after the stretch, which pushes the button to the right end of the title row.
    sendingTitle->addWidget(add);
    lists->addWidget(sendingCard);
    lists->addSpacing(8);
    lists->addWidget(new PageSectionTitle(L("Received from your phone")));
    auto* receivedCard = new PageCard(6);
    m_received = receivedCard->content();
    lists->addWidget(receivedCard);
    lists->addStretch(1);
    page->content()->addWidget(new PhoneBody(codeCard, lists));
    page->content()->addStretch(1);

    // Connected last, because refresh uses the labels and layouts made above. This page is the
    // context, so the connection ends with it while the model lives on. The direct call draws the
    // first state without waiting for a signal.
    connect(model, &PhonePanel::changed, this, [this] { refresh(); });
    refresh();
}

PhonePage::~PhonePage() {
    // The model is never deleted, so the pointer still holds here. The page passes the number it
    // was built with, not the model's current one.
    m_model->pageGone(m_generation);
}

// Rebuilds both lists from the model on every change, so a row must hold nothing that has to
// survive a redraw.
void PhonePage::refresh() {
    // A null image leaves the label as it is. The code is scaled to 212 pixels inside the 240
    // pixel label, a 14 pixel margin on each side, without smoothing so that module edges stay
    // sharp.
    if (!m_model->qr.isNull())
        m_qr->setPixmap(
            QPixmap::fromImage(m_model->qr.scaled(212, 212, Qt::KeepAspectRatio, Qt::FastTransformation)));
    m_qr->setAccessibleName(L("QR code for %1", m_model->address.value_or(QString())));
    // One line, shortened in the middle; the whole address in its tip and when copied.
    const QString address = m_model->address.value_or(QString());
    m_address->setText(m_address->fontMetrics().elidedText(address, Qt::ElideMiddle, 230));
    m_address->setToolTip(address);

    // Builds one file row and returns its detail label, so a caller can fill the text in later.
    // The row is a nested layout, which is why clearPhoneLayout has to recurse.
    auto row = [](QVBoxLayout* into, const QUrl& file, const QString& detail,
                  const QList<QWidget*>& trailing) -> QLabel* {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(8, 5, 8, 5);
        line->setSpacing(10);
        auto* icon = new QLabel;
        icon->setPixmap(Symbols::icon(QStringLiteral("doc")).pixmap(26, 26));
        line->addWidget(icon);
        auto* text = new QVBoxLayout;
        text->setSpacing(1);
        text->addWidget(phoneWords(DisplayName::shown(FileUrl::lastComponent(file)), 13, false));
        QLabel* shown = phoneWords(detail, 11.5, true);
        text->addWidget(shown);
        line->addLayout(text, 1);
        for (QWidget* w : trailing)
            line->addWidget(w);
        into->addLayout(line);
        return shown;
    };

    clearPhoneLayout(m_sending);
    if (m_model->sending.isEmpty()) {
        auto* empty =
            phoneWords(L("Nothing yet. Add files, or just receive photos from the phone."), 12.5, true);
        empty->setContentsMargins(8, 8, 8, 8);
        empty->setWordWrap(true);
        m_sending->addWidget(empty);
    }
    // Each offered file's size is read on its volume's pool and shown when it comes.
    auto sizes = std::make_shared<QHash<QByteArray, QPointer<QLabel>>>();
    for (const QUrl& file : std::as_const(m_model->sending)) {
        auto* withdraw = new QToolButton;
        withdraw->setObjectName(QStringLiteral("PhoneWithdraw"));
        withdraw->setAutoRaise(true);
        withdraw->setIcon(Symbols::icon(QStringLiteral("minus.circle")));
        withdraw->setToolTip(
            DisplayName::tip(L("Stop offering “%1”", DisplayName::visible(FileUrl::lastComponent(file)))));
        // Queued so that the click has been fully handled before the rows, this button among them,
        // are cleared. With the page as context, the call is dropped if the page goes first.
        connect(withdraw, &QToolButton::clicked, this, [this, file] {
            QMetaObject::invokeMethod(
                this, [this, file] { m_model->remove(file); }, Qt::QueuedConnection);
        });
        // The row starts with an empty detail. Its label is held by a QPointer, because another
        // refresh may delete it while the size is still being read.
        sizes->insert(FileUrl::path(file), row(m_sending, file, QString(), {withdraw}));
    }
    WorkPools::statusOfEach(this, sizes->keys(),
                            [sizes](const QByteArray& path, const std::optional<FileStatus>& status) {
                                // A label deleted meanwhile reads as null and its late result is
                                // dropped. A file without a status shows the same text as an empty
                                // one.
                                if (QLabel* size = sizes->value(path))
                                    size->setText(status && status->size > 0 ? Format::byteCount(status->size)
                                                                             : QStringLiteral("Zero bytes"));
                            });

    clearPhoneLayout(m_received);
    if (m_model->received.isEmpty()) {
        auto* line = new QWidget;
        // This name hides the row lambda inside this block only; the loop below uses the lambda
        // again.
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(8);
        QProgressBar* busy = busyBar(line);
        busy->setObjectName(QStringLiteral("PhoneWaiting"));
        busy->setFixedSize(36, 8);
        busy->show();
        row->addWidget(busy, 0, Qt::AlignVCenter);
        auto* waiting = phoneWords(L("Waiting… Photos and files from the phone go to “%1”.",
                                     DisplayName::shown(FileUrl::lastComponent(m_model->folder))),
                                   12.5, true);
        waiting->setWordWrap(true);
        row->addWidget(waiting, 1);
        m_received->addWidget(line);
    }
    // The buttons capture the file by value, so they don't depend on the list they were made from.
    // They leave the model unchanged, so their calls need no queuing.
    for (const QUrl& file : std::as_const(m_model->received)) {
        auto* show = new QPushButton(L("Show"));
        show->setToolTip(L("Show it in a new tab"));
        connect(show, &QPushButton::clicked, this, [file] { Reveal::reveal(file); });
        auto* open = new QPushButton(L("Open"));
        connect(open, &QPushButton::clicked, this, [file] { OpenWith::openInDefaultApp(file); });
        row(m_received, file, L("In “%1”", FileUrl::lastComponent(FileUrl::parent(file))), {show, open});
    }
}

} // namespace kestrove
