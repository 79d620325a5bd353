#include "Share/ShareLinkPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Appearance.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Share/ShareLinks.h"
#include "Support/Desk.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace kestrove {

namespace {

// A link as the page shows it: grey, monospaced, selectable, broken onto as
// many lines as it needs wherever a line is full (a signed link has parts
// longer than a narrow column, which a label can break only at spaces and
// dashes, so it held the page wider than its pane).
class LinkText : public QPlainTextEdit {
public:
    // Starts one line high, since the number of wrapped lines is known only once the layout has
    // given the widget a width; resizeEvent() then corrects the height.
    explicit LinkText(const QString& link, QWidget* parent = nullptr) : QPlainTextEdit(parent) {
        setObjectName(QStringLiteral("ShareLinkLink"));
        setPlainText(link);
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // A click gives it focus, so that the keyboard can select and copy, while Tab passes it
        // by.
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFont(QFont(QStringLiteral("monospace"), 10));
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        // A palette holds fixed colours and doesn't follow the theme, so this runs once now and
        // again whenever the appearance changes.
        const auto colour = [this] {
            QPalette palette = this->palette();
            palette.setColor(QPalette::Text, Theme::secondaryText());
            palette.setColor(QPalette::Base, Qt::transparent);
            setPalette(palette);
        };
        colour();
        connect(&Appearance::shared(), &Appearance::changed, this, colour);
        setFixedHeight(fontMetrics().lineSpacing());
    }
    // A least width of 0 lets the layout make the column as narrow as the pane needs; the text
    // wraps to fit.
    QSize minimumSizeHint() const override { return {0, height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The base class goes first: it lays the text out at the new width, and only then does the
        // document know its number of lines. With no frame, 3 lines of 17 pixels give a height of
        // 51. Setting the height brings another resize at the same width, which finds the same
        // number of lines and so ends there.
        QPlainTextEdit::resizeEvent(event);
        // As tall as its lines at the width it has (the plain layout counts
        // its height in lines).
        setFixedHeight(int(document()->size().height()) * fontMetrics().lineSpacing() + 2 * frameWidth());
    }
};

// Plain text keeps a file name such as "<b>a</b>" as it is written instead of taking it for
// markup. The label has no parent yet; the layout it is added to gives it one.
QLabel* text(const QString& words, double points, bool secondary, QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(words);
    l->setTextFormat(Qt::PlainText);
    l->setFont(Theme::systemFont(points, weight));
    if (secondary) useSecondaryText(l);
    return l;
}

// Empties a layout but keeps the layout itself for the next filling. takeAt() passes ownership of
// each item to the caller. Widgets go by deleteLater(), since the clearing may have been started
// by a click on one of them. A nested layout is emptied first and then deleted as the item that it
// is.
void clearPageLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* inner = item->layout()) clearPageLayout(inner);
        delete item;
    }
}

// Zero and negative counts both read "Zero bytes", so a size that isn't known can be passed as 0.
QString sizeText(int64_t bytes) {
    return bytes <= 0 ? QStringLiteral("Zero bytes") : Format::byteCount(bytes);
}

// The moment is turned into local time before it is split into date and time, as the day can
// differ between time zones.
QString untilText(Date until) {
    const QLocale locale;
    const QDateTime when = until.toDateTime().toLocalTime();
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), QLocale::ShortFormat);
}

// Reads the disk, so it belongs on a worker. A bundle folder isn't plain, and neither is a path
// whose status can't be read; show() therefore keeps both in the list.
bool isPlainFolder(const QUrl& url) {
    const auto status = FileStatus::read(FileUrl::path(url), true);
    return status && status->isDirectory() && !FileItem::isBundleFolder(FileUrl::path(url));
}

// A segment of a picker: the chosen one filled with the accent colour.
QString segmentStyle() {
    // One arg() call fills both places of %1, the background and the border.
    return QStringLiteral(
               "QPushButton { padding: 3px 14px; } QPushButton:checked { background: %1; color: white; "
               "border: 1px solid %1; border-radius: 4px; }")
        .arg(Theme::accent().name());
}

// save() looks for "<account id>" to catch an endpoint pasted from this example and not filled in.
// Change the two together.
const QString r2Prompt = QStringLiteral("https://<account id>.") + QLatin1String(ShareLinks::r2Domain);

} // namespace

// --- Setup ---

ShareLinkSetup::ShareLinkSetup(ShareLinks* model, QWidget* parent) : QWidget(parent), m_model(model) {
    // Builds the form in full even when it starts hidden, so load(), refresh() and save() can rely
    // on its fields.
    setObjectName(QStringLiteral("ShareLinkSetup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // With saved servers the list comes first and the form waits behind a button; without them the
    // form shows at once and m_showForm isn't made.
    const QList<RemoteServer> saved = model->savedServers();
    if (!saved.isEmpty()) {
        column->addWidget(new PageSectionTitle(L("Use storage you've added")));
        auto* card = new PageCard(6);
        for (const RemoteServer& server : saved) {
            auto* row = new QPushButton;
            row->setObjectName(QStringLiteral("ShareLinkSavedServer"));
            row->setFlat(true);
            row->setIcon(Symbols::icon(QStringLiteral("server.rack")));
            // An empty targetID() equals no id, so no row is ticked before a target is chosen.
            const bool chosen = model->targetID() == server.id;
            row->setText(chosen ? L("%1  —  %2 · %3  ✓   Use", server.displayName(), server.bucket,
                                    ShareLinks::describe(server))
                                : L("%1  —  %2 · %3   Use", server.displayName(), server.bucket,
                                    ShareLinks::describe(server)));
            row->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 8px;"));
            // The id is copied because server is gone by the time of the click.
            const QUuid id = server.id;
            connect(row, &QPushButton::clicked, this, [model, id] { model->choose(id); });
            card->content()->addWidget(row);
        }
        column->addWidget(card);
        m_showForm = new QPushButton(L("Set up a separate bucket for links…"));
        m_showForm->setObjectName(QStringLiteral("ShareLinkShowForm"));
        connect(m_showForm, &QPushButton::clicked, this, [this] {
            m_form->show();
            m_showForm->hide();
        });
        column->addWidget(m_showForm, 0, Qt::AlignLeft);
    }

    m_form = new QWidget;
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);
    form->addWidget(new PageSectionTitle(L("Set up a bucket for links")));
    auto* card = new PageCard(16);
    auto* intro =
        text(L("Once only. Make a bucket and an access key that can add files to it, then fill this in. "
               "The secret key is kept in your keyring."),
             12.5, true);
    intro->setWordWrap(true);
    card->content()->addWidget(intro);

    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // The group lets one button at a time be checked. Each button's id is the number of its
    // Provider, which lets the click handler cast the id back.
    m_providers = new QButtonGroup(this);
    const QList<std::pair<Provider, QString>> providers = {
        {Provider::aws, QStringLiteral("Amazon S3")},
        {Provider::r2, QStringLiteral("Cloudflare R2")},
        {Provider::other, L("Other")},
    };
    for (const auto& [provider, title] : providers) {
        auto* b = new QPushButton(title);
        b->setCheckable(true);
        b->setObjectName(QStringLiteral("ShareLinkProvider"));
        b->setStyleSheet(segmentStyle());
        m_providers->addButton(b, int(provider));
        segments->addWidget(b);
    }
    segments->addStretch(1);
    // idClicked comes from clicks and not from setChecked(), so setProvider() can check a button
    // without being called again.
    connect(m_providers, &QButtonGroup::idClicked, this, [this](int id) { setProvider(Provider(id)); });
    card->content()->addLayout(segments);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(9);
    // Makes one row and stores its edit through the reference, so the member is set as soon as the
    // call returns. Typing runs refresh(), which uses m_save, made further down: give no field a
    // text before load() at the end.
    auto field = [&](int row, const QString& label, QLineEdit*& edit, const QString& prompt) {
        auto* l = text(label, 12.5, true);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit = new QLineEdit;
        edit->setPlaceholderText(prompt);
        edit->setMaximumWidth(420);
        grid->addWidget(l, row, 0);
        grid->addWidget(edit, row, 1);
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
        return l;
    };
    QLabel* endpointLabel = field(0, L("Endpoint"), m_endpoint, r2Prompt);
    field(1, L("Region"), m_region, QStringLiteral("auto"));
    field(2, L("Bucket"), m_bucket, QStringLiteral("my-links"));
    field(3, L("Access key ID"), m_accessKey, {});
    field(4, L("Secret access key"), m_secret, {});
    field(5, L("Folder (optional)"), m_prefix, L("e.g. shared"));
    m_endpoint->setObjectName(QStringLiteral("ShareLinkEndpoint"));
    m_secret->setEchoMode(QLineEdit::Password);
    // Kept so that refresh() can hide the label together with its field.
    m_endpointRow = endpointLabel;
    card->content()->addLayout(grid);

    m_error = text({}, 12, false);
    m_error->setObjectName(QStringLiteral("ShareLinkSetupError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(PageNotice::color(PageNotice::Tone::bad).name()));
    // Hidden explicitly, since error() takes the hidden flag to mean that there is no error.
    m_error->hide();
    card->content()->addWidget(m_error);

    auto* saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    m_save = new QPushButton(L("Save and Use"));
    m_save->setObjectName(QStringLiteral("ShareLinkSave"));
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    saveRow->addWidget(m_save);
    card->content()->addLayout(saveRow);
    form->addWidget(card);
    column->addWidget(m_form);
    if (!saved.isEmpty()) m_form->hide();

    // Cancel leads back to the target in use, so it is offered only when there is one that can be
    // described; otherwise the page would go straight back to this form.
    if (model->targetID() && model->describeTarget(*model->targetID())) {
        auto* cancel = new QPushButton(L("Cancel"));
        cancel->setObjectName(QStringLiteral("ShareLinkSetupCancel"));
        connect(cancel, &QPushButton::clicked, this, [model] { model->setSettingUp(false); });
        column->addWidget(cancel, 0, Qt::AlignLeft);
    }
    // Comes last: it sets texts and the provider, which run refresh() on widgets that must all
    // exist by now.
    load();
}

// Used by clicks and by load(). R2 gets the region "auto" only when the field is empty, so a
// region that was typed or loaded is kept. The closing refresh() shows or hides the endpoint row
// for the new provider.
void ShareLinkSetup::setProvider(Provider provider) {
    m_provider = provider;
    if (QAbstractButton* b = m_providers->button(int(provider))) b->setChecked(true);
    if (provider == Provider::r2 && m_region->text().isEmpty()) m_region->setText(QStringLiteral("auto"));
    m_region->setPlaceholderText(provider == Provider::r2 ? QStringLiteral("auto")
                                                          : QStringLiteral("us-east-1"));
    m_endpoint->setPlaceholderText(provider == Provider::r2 ? r2Prompt
                                                            : QStringLiteral("https://s3.example.com"));
    refresh();
}

// isHidden() tells whether the label itself was hidden. isVisible() would also be false while the
// window around it is not shown, and a real error would be missed.
QString ShareLinkSetup::error() const {
    return m_error->isHidden() ? QString() : m_error->text();
}

// Fills the form from the first of the model's own servers, or starts with R2 when there is none.
// The provider is set after the texts, so that setProvider() sees the saved region and doesn't put
// "auto" over it. The secret is not loaded; the placeholder says that one is saved.
void ShareLinkSetup::load() {
    const QList<RemoteServer> own = m_model->ownStore().servers();
    if (own.isEmpty()) {
        setProvider(Provider::r2);
        return;
    }
    const RemoteServer& r = own.first();
    m_endpoint->setText(r.endpoint);
    m_region->setText(r.region);
    m_bucket->setText(r.bucket);
    m_accessKey->setText(r.username);
    m_prefix->setText(r.rootPath);
    m_secret->setPlaceholderText(L("Saved — leave empty to keep it"));
    setProvider(r.endpoint.isEmpty()                                       ? Provider::aws
                : r.endpoint.contains(QLatin1String(ShareLinks::r2Domain)) ? Provider::r2
                                                                           : Provider::other);
    // Undoes the hiding in the constructor, as an existing setup is there to be changed.
    // m_showForm is null when there are no saved servers.
    m_form->show();
    if (m_showForm) m_showForm->hide();
}

// Saving needs a bucket and an access key that aren't just spaces. An empty secret doesn't block
// it, because that means keeping the saved one. While a check runs the button stays off, so a
// second save can't start.
void ShareLinkSetup::refresh() {
    m_endpoint->setVisible(m_provider != Provider::aws);
    m_endpointRow->setVisible(m_provider != Provider::aws);
    const auto blank = [](const QLineEdit* e) { return e->text().trimmed().isEmpty(); };
    m_save->setEnabled(!m_checking && !blank(m_bucket) && !blank(m_accessKey));
}

// Turns the form into a server record, tests what can be tested here, then lets the model check
// and store it. The answer comes in a callback, and until then m_checking keeps the button off.
void ShareLinkSetup::save() {
    RemoteServer record;
    record.id = QUuid::createUuid();
    record.kind = RemoteServer::Kind::s3;
    // The endpoint field may still hold text from another provider while it is hidden, so for
    // Amazon it is ignored. load() relies on this empty value.
    record.endpoint = m_provider == Provider::aws ? QString() : m_endpoint->text().trimmed();
    record.region = m_region->text().trimmed();
    if (m_provider == Provider::r2 && record.region.isEmpty()) record.region = QStringLiteral("auto");
    record.bucket = m_bucket->text().trimmed();
    record.pathStyle = m_provider != Provider::aws;
    record.username = m_accessKey->text().trimmed();
    // Slashes and spaces are taken off both ends in any mix, those inside stay: " /shared/links/ "
    // becomes "shared/links", and "/" alone becomes empty.
    QString prefix = m_prefix->text();
    while (!prefix.isEmpty() && (prefix.front() == u'/' || prefix.front().isSpace()))
        prefix.remove(0, 1);
    while (!prefix.isEmpty() && (prefix.back() == u'/' || prefix.back().isSpace()))
        prefix.chop(1);
    record.rootPath = prefix;
    // Serves the test below and the callback. It uses this, so the callback must first make sure
    // that the form still exists.
    auto fail = [this](const QString& sentence) {
        m_error->setText(sentence);
        m_error->show();
    };
    if (m_provider == Provider::r2 &&
        (record.endpoint.isEmpty() || record.endpoint.contains(u"<account id>")))
        return fail(L("Enter your R2 endpoint. It's on the bucket's settings page in Cloudflare."));
    // An earlier error goes before the new attempt, and m_checking is set before refresh(), which
    // reads it to turn the button off.
    m_error->hide();
    m_checking = true;
    m_save->setText(L("Checking…"));
    refresh();
    // No value stands for "keep the saved secret", which differs from passing an empty one. The
    // text is passed as typed, without the trimming the other fields get.
    const std::optional<QString> secret =
        m_secret->text().isEmpty() ? std::nullopt : std::optional<QString>(m_secret->text());
    QPointer<ShareLinkSetup> self(this);
    m_model->saveOwn(record, secret, [self, fail](std::optional<QString> failure) {
        // The form may be gone before the answer comes, for instance when the page is closed.
        if (!self) return;
        self->m_checking = false;
        self->m_save->setText(L("Save and Use"));
        self->refresh();
        if (failure) return fail(*failure);
        // Cleared only on success; after a failure the typed secret stays, so that another field
        // can be corrected and saved again.
        self->m_secret->clear();
    });
}

// --- Page ---

ShareLinkPage::ShareLinkPage(ShareLinks* model, QWidget* parent) : QWidget(parent), m_model(model) {
    // Builds the fixed frame once: header, target card, upload card, notice and recent links. The
    // parts that depend on the model are left empty for refresh() to fill.
    setObjectName(QStringLiteral("ShareLinkPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new PageColumn(760);
    outer->addWidget(page);
    m_column = page->content();
    m_column->addWidget(new ToolHeader(
        L("Get Link"),
        L("Puts a file in your own storage — Amazon S3, Cloudflare R2 or similar — and copies a link "
          "to it. The link stops working after the time you choose.")));

    // Sits right below the header. refresh() inserts the setup form at index 1, between the two,
    // and hides this widget while the form is there.
    m_main = new QWidget;
    auto* main = new QVBoxLayout(m_main);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(18);

    // Target card.
    auto* targetCard = new PageCard(12);
    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(12);
    auto* tile = new QLabel;
    tile->setPixmap(Theme::tile(QStringLiteral("externaldrive.connected.to.line.below"), Theme::accent(), 34)
                        .pixmap(34, 34));
    targetRow->addWidget(tile);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    m_targetTitle = text({}, 13, false, QFont::Medium);
    m_targetDetail = text({}, 11.5, true);
    lines->addWidget(m_targetTitle);
    lines->addWidget(m_targetDetail);
    targetRow->addLayout(lines);
    targetRow->addStretch(1);
    m_change = new QPushButton(L("Change…"));
    m_change->setObjectName(QStringLiteral("ShareLinkChange"));
    connect(m_change, &QPushButton::clicked, this, [this] { m_model->setSettingUp(true); });
    targetRow->addWidget(m_change);
    targetCard->content()->addLayout(targetRow);
    main->addWidget(targetCard);

    // Upload card.
    auto* upload = new PageCard(16);
    m_fileRows = new QVBoxLayout;
    m_fileRows->setSpacing(6);
    upload->content()->addLayout(m_fileRows);
    auto* expiryRow = new QHBoxLayout;
    expiryRow->setSpacing(12);
    expiryRow->addWidget(text(L("The link works for"), 13, false));
    m_expiry = new QButtonGroup(this);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (ShareLinkPlan::Expiry e : ShareLinkPlan::allExpiries()) {
        auto* b = new QPushButton(ShareLinkPlan::title(e));
        b->setCheckable(true);
        b->setObjectName(QStringLiteral("ShareLinkExpiry"));
        b->setStyleSheet(segmentStyle());
        // The expiry's number is the button's id; refresh() uses it to find the button to check.
        m_expiry->addButton(b, int(e));
        segments->addWidget(b);
    }
    connect(m_expiry, &QButtonGroup::idClicked, this,
            [this](int id) { m_model->setExpiry(ShareLinkPlan::Expiry(id)); });
    expiryRow->addLayout(segments);
    expiryRow->addStretch(1);
    m_add = new QPushButton(L("Add File…"));
    m_add->setObjectName(QStringLiteral("ShareLinkAddFile"));
    connect(m_add, &QPushButton::clicked, this, [this] { addFiles(); });
    expiryRow->addWidget(m_add);
    upload->content()->addLayout(expiryRow);

    // This row and the busy row below take turns: refresh() shows one of them, depending on
    // whether an upload runs.
    m_idleRow = new QWidget;
    auto* idle = new QHBoxLayout(m_idleRow);
    idle->setContentsMargins(0, 0, 0, 0);
    auto* note = text(L("Anyone with the link can download the file until it expires. The file stays in your "
                        "bucket afterwards."),
                      11.5, true);
    note->setWordWrap(true);
    idle->addWidget(note, 1);
    m_upload = new QPushButton(Symbols::icon(QStringLiteral("link")), {});
    m_upload->setObjectName(QStringLiteral("ShareLinkUpload"));
    m_upload->setDefault(true);
    connect(m_upload, &QPushButton::clicked, this, [this] { m_model->make(); });
    idle->addWidget(m_upload);
    upload->content()->addWidget(m_idleRow);

    m_busyRow = new QWidget;
    auto* busy = new QHBoxLayout(m_busyRow);
    busy->setContentsMargins(0, 0, 0, 0);
    auto* progress = new QVBoxLayout;
    progress->setSpacing(4);
    m_bar = new QProgressBar;
    // A fixed scale of 1000 steps instead of bytes: the bar counts in int, which large files would
    // overflow.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_progressText = text({}, 11.5, true);
    progress->addWidget(m_bar);
    progress->addWidget(m_progressText);
    busy->addLayout(progress, 1);
    m_stop = new QPushButton(L("Stop"));
    m_stop->setObjectName(QStringLiteral("ShareLinkStop"));
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->cancel(); });
    busy->addWidget(m_stop);
    upload->content()->addWidget(m_busyRow);
    main->addWidget(upload);

    auto* noticeHolder = new QWidget;
    // The member is the layout, not the widget around it, since refresh() empties and refills the
    // layout.
    m_noticeHolder = new QVBoxLayout(noticeHolder);
    m_noticeHolder->setContentsMargins(0, 0, 0, 0);
    m_noticeHolder->setSpacing(8);
    main->addWidget(noticeHolder);
    m_column->addWidget(m_main);

    m_recent = new QWidget;
    m_recentHolder = new QVBoxLayout(m_recent);
    m_recentHolder->setContentsMargins(0, 0, 0, 0);
    m_recentHolder->setSpacing(10);
    m_column->addWidget(m_recent);
    m_column->addStretch(1);

    // Connected and called only now, when each widget that refresh() touches exists.
    connect(model, &ShareLinks::changed, this, [this] { refresh(); });
    refresh();
}

void ShareLinkPage::show(const QList<QUrl>& urls, FolderViewController* pane) {
    // Which of them are files is read on their volumes' pool.
    WorkPools::run(
        WorkPools::forUrls(urls), pane ? static_cast<QObject*>(pane) : qApp,
        [urls] {
            QList<QUrl> files;
            // The test for a local file comes first, so no other URL is looked up on disk. The
            // order of the files is kept.
            for (const QUrl& url : urls)
                if (url.isLocalFile() && !isPlainFolder(url)) files.append(url);
            return files;
        },
        [pane](const QList<QUrl>& files) { showFiles(files, pane); });
}

// Sets up the model first and opens the page last, because a new page reads the model in its
// constructor.
void ShareLinkPage::showFiles(const QList<QUrl>& files, FolderViewController* pane) {
    ShareLinks& model = ShareLinks::shared();
    // A running upload keeps its files and its progress; the new files are then not taken over,
    // and the page shows the upload.
    if (model.state().is != ShareLinks::State::Case::uploading) {
        model.setFiles(files);
        model.setIdle();
    }
    const std::optional<QUuid> id = model.targetID();
    // Setup is needed when no target is chosen, and also when the chosen id no longer leads to a
    // server that can be described.
    model.setSettingUp(!id || !model.describeTarget(*id));
    ToolWindow::show(QLatin1String(toolIdentifier), L("Get Link"), {}, pane,
                     [] { return new ShareLinkPage(&ShareLinks::shared()); });
}

void ShareLinkPage::addFiles() {
    Desk::FileQuestion question;
    question.parent = this;
    question.title = L("Add File…");
    question.pick = Desk::FileQuestion::Pick::files;
    const QList<QUrl> chosen = Desk::shared().choose(question);
    // Works on a copy and compares at the end, so the model is told only when the list has grown.
    // Choosing nothing, or only files already listed, changes nothing.
    QList<QUrl> files = m_model->files;
    for (const QUrl& url : std::as_const(chosen))
        if (!files.contains(url)) files.append(url);
    if (files != m_model->files) m_model->setFiles(files);
}

void ShareLinkPage::rebuildFiles() {
    // refresh() calls this at each change of the model. Without the comparison, the rows would be
    // rebuilt and the sizes read again each time, even when only the progress moved.
    if (m_shownFiles == m_model->files) return;
    m_shownFiles = m_model->files;
    clearPageLayout(m_fileRows);
    if (m_model->files.isEmpty()) {
        m_fileRows->addWidget(
            text(L("Right-click a file and choose Get Link…, or add one here."), 12.5, true));
        return;
    }
    // Each file's size is read on its volume's pool and shown when it comes.
    auto sizes = std::make_shared<QHash<QByteArray, QPointer<QLabel>>>();
    for (const QUrl& file : std::as_const(m_model->files)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* icon = new QLabel;
        icon->setPixmap(Symbols::icon(QStringLiteral("doc")).pixmap(28, 28));
        row->addWidget(icon);
        auto* name = text(FileUrl::lastComponent(file), 13, false, QFont::Medium);
        name->setObjectName(QStringLiteral("ShareLinkFile"));
        row->addWidget(name, 1);
        QLabel* size = text(QString(), 12, true);
        // The labels are held by guarded pointers, as the rows may be rebuilt before the sizes
        // arrive.
        sizes->insert(FileUrl::path(file), size);
        row->addWidget(size);
        m_fileRows->addLayout(row);
    }
    WorkPools::statusOfEach(this, sizes->keys(),
                            [sizes](const QByteArray& path, const std::optional<FileStatus>& status) {
                                // A label that is gone reads as null and is skipped. A file
                                // without a status counts as 0 bytes.
                                if (QLabel* size = sizes->value(path)) size->setText(sizeText(status ? status->size : 0));
                            });
}

// Brings the whole page in line with the model and may run at any time, any number of times. It
// must not change the model, as the changed signal would lead back here.
void ShareLinkPage::refresh() {
    // The target is empty in three cases: no id, setup asked for, or a server that can't be
    // described. Each of them leads to the form.
    const std::optional<QUuid> id = m_model->targetID();
    const std::optional<std::pair<QString, QString>> target =
        id && !m_model->settingUp() ? m_model->describeTarget(*id) : std::nullopt;
    if (!target) {
        // Made once and kept over later calls, so that text typed so far survives a change of the
        // model.
        if (!m_setup) {
            m_setup = new ShareLinkSetup(m_model);
            m_column->insertWidget(1, m_setup);
        }
        m_main->hide();
    } else {
        // Deleted later, because a button of the form itself may have led here, as Cancel does
        // through the model. The pointer is cleared at once, so that the next setup makes a new
        // form.
        if (m_setup) m_setup->deleteLater();
        m_setup = nullptr;
        m_main->show();
        m_targetTitle->setText(L("Uploads to “%1”", target->first));
        m_targetDetail->setText(target->second);
    }
    const ShareLinks::State& state = m_model->state();
    const bool uploading = state.is == ShareLinks::State::Case::uploading;
    rebuildFiles();
    // Target and files stay as they are while an upload uses them.
    m_change->setEnabled(!uploading);
    m_add->setEnabled(!uploading);
    // setChecked() doesn't send idClicked, so the choice isn't sent back to the model.
    if (QAbstractButton* b = m_expiry->button(int(m_model->expiry()))) b->setChecked(true);
    m_idleRow->setVisible(!uploading);
    m_busyRow->setVisible(uploading);
    const qsizetype n = m_model->files.size();
    // Fewer than two covers none as well: the button then keeps the wording for one file but is
    // disabled.
    m_upload->setText(n < 2 ? L("Upload and Copy Link") : L("Upload and Copy %1 Links", QString::number(n)));
    m_upload->setEnabled(n > 0);
    if (uploading) {
        // The share sent, scaled to the bar: 3 MB of 4 MB give 0.75 and so 750. A total of 0 would
        // divide by zero and shows as 0; more sent than expected stops at 1000.
        m_bar->setValue(state.total <= 0
                            ? 0
                            : int(std::min<double>(1.0, double(state.sent) / double(state.total)) * 1000));
        m_progressText->setText(
            L("Uploading “%1”… %2 of %3", state.name, sizeText(state.sent), sizeText(state.total)));
    }
    // The notice is made anew each time. m_notice is cleared along with it, since its widget is
    // about to be deleted; when idle or uploading it stays null.
    clearPageLayout(m_noticeHolder);
    m_notice = nullptr;
    if (state.is == ShareLinks::State::Case::failed) {
        m_notice = new PageNotice(PageNotice::Tone::bad, state.message);
        m_noticeHolder->addWidget(m_notice);
    } else if (state.is == ShareLinks::State::Case::done) {
        const QString sentence = state.links.size() == 1
                                     ? L("Link copied. It works until %1.", untilText(state.until))
                                     : L("%1 links copied. They work until %2.",
                                         QString::number(state.links.size()), untilText(state.until));
        m_notice = new PageNotice(PageNotice::Tone::good, sentence);
        m_noticeHolder->addWidget(m_notice);
        for (const QString& link : state.links)
            m_noticeHolder->addWidget(new LinkText(link));
        auto* again = new QPushButton(L("Copy Again"));
        again->setObjectName(QStringLiteral("ShareLinkCopyAgain"));
        // state refers to the model's own data, which may have changed by the time of the click,
        // so the button keeps its own copy of the links.
        const QStringList links = state.links;
        connect(again, &QPushButton::clicked, this, [links] { ShareLinks::copy(links); });
        m_noticeHolder->addWidget(again, 0, Qt::AlignLeft);
    }
    rebuildRecent();
}

// Rebuilds the list from scratch on each refresh, which also brings the remaining times up to
// date. With no records the whole section is hidden.
void ShareLinkPage::rebuildRecent() {
    clearPageLayout(m_recentHolder);
    m_recent->setVisible(!m_model->recent().isEmpty());
    if (m_model->recent().isEmpty()) return;
    m_recentHolder->addWidget(new PageSectionTitle(L("Links made recently")));
    auto* card = new PageCard(6);
    // One moment for the whole list, so that a row's icon, its remaining time and its Copy button
    // agree even at the edge of expiry.
    const Date now = Date::now();
    for (const ShareLinkPlan::Record& record : m_model->recent()) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 5, 8, 5);
        row->setSpacing(10);
        const bool expired = record.isExpired(now);
        auto* icon = new QLabel;
        icon->setPixmap(Symbols::icon(expired ? QStringLiteral("link.badge.plus") : QStringLiteral("link"))
                            .pixmap(18, 18));
        row->addWidget(icon);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        lines->addWidget(text(record.name, 13, false));
        lines->addWidget(
            text(ShareLinkPlan::remaining(record, now) + QStringLiteral(" · ") + sizeText(record.size), 11.5,
                 true));
        row->addLayout(lines, 1);
        // An expired link no longer works, so it can be removed but not copied.
        if (!expired) {
            auto* copy = new QPushButton(L("Copy"));
            copy->setObjectName(QStringLiteral("ShareLinkRecentCopy"));
            copy->setToolTip(L("Copy the link again"));
            // The record is captured by value, since the model's list may change while the row is
            // shown.
            connect(copy, &QPushButton::clicked, this, [this, record] { m_model->copyAgain(record); });
            row->addWidget(copy);
        }
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("ShareLinkRecentRemove"));
        remove->setAutoRaise(true);
        remove->setIcon(Symbols::icon(QStringLiteral("xmark")));
        remove->setToolTip(L("Remove from this list (the file stays in your bucket)"));
        // Queued, so that the click is finished before the record goes: forgetting it changes the
        // list from which this button's own row is built. With the page as the receiver, the call
        // is dropped if the page goes away first.
        connect(remove, &QToolButton::clicked, this, [this, record] {
            QMetaObject::invokeMethod(
                this, [this, record] { m_model->forget(record); }, Qt::QueuedConnection);
        });
        row->addWidget(remove);
        card->content()->addLayout(row);
    }
    m_recentHolder->addWidget(card);
}

} // namespace kestrove
