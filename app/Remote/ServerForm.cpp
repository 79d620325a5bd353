/*
 * Builds the form in which a server record is added or edited, shows it as a modal panel, and
 * connects the add-server command to it. The ServerFormModel holds the data: typing writes into
 * it, the footer buttons call its methods, and its changed signal leads to refresh(), which copies
 * the model's state back into the widgets. refresh() rebuilds the field rows only when the kind,
 * the S3 provider or the trusted certificate differs from what is shown. RemoteServerSheet::show()
 * keeps one panel open at a time and ends it through the model's close callback, which passes a
 * saved record to the caller.
 */
#include "Remote/ServerForm.h"

#include "FileCore/Remote/HTTPTransport.h"
#include "Remote/RemoteTrust.h"

#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Remote/RemoteSidebar.h"
#include "Support/Preferences.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace kestrove {

namespace {

QPixmap symbolPixmap(const QString& symbol, const QColor& color, int size, qreal scale) {
    return HeaderPalette::tinted(Symbols::icon(symbol), color, size, scale);
}

// The rounded tinted strip behind the status text.
class StatusPill : public QWidget {
public:
    using QWidget::QWidget;
    // Set by refresh(), which then calls update(), as assigning the colour does not repaint the
    // pill by itself.
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(shape, Theme::withAlpha(color, 0.10));
    }
};

const QColor red(0xFF, 0x3B, 0x30);
const QColor green(0x34, 0xC7, 0x59);

} // namespace

// ---------------------------------------------------------------- kind tiles

ServerKindTile::ServerKindTile(RemoteServer::Kind kind, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title(kind));
    setObjectName(QStringLiteral("ServerKindTile-") + RemoteServer::toString(kind));
}

QString ServerKindTile::symbol(RemoteServer::Kind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. The same holds for title() and subtitle().
    switch (kind) {
    case RemoteServer::Kind::webdav:
        return QStringLiteral("globe");
    case RemoteServer::Kind::s3:
        return QStringLiteral("shippingbox");
    case RemoteServer::Kind::sftp:
        return QStringLiteral("terminal");
    }
    return {};
}

QString ServerKindTile::title(RemoteServer::Kind kind) {
    switch (kind) {
    case RemoteServer::Kind::webdav:
        return QStringLiteral("WebDAV");
    case RemoteServer::Kind::s3:
        return QStringLiteral("S3 Storage");
    case RemoteServer::Kind::sftp:
        return QStringLiteral("SFTP");
    }
    return {};
}

QString ServerKindTile::subtitle(RemoteServer::Kind kind) {
    switch (kind) {
    case RemoteServer::Kind::webdav:
        return QStringLiteral("Nextcloud, NAS");
    case RemoteServer::Kind::s3:
        return QStringLiteral("AWS, R2, MinIO");
    case RemoteServer::Kind::sftp:
        return QStringLiteral("SSH · beta");
    }
    return {};
}

void ServerKindTile::setSelected(bool selected) {
    // refresh() calls this for each tile on every change of the model, so an unchanged tile must
    // not repaint.
    if (m_selected == selected) return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize ServerKindTile::sizeHint() const {
    // The height adds up to 87 and the tile's vertical policy in the form is Fixed, so the form
    // gives it just that. paintEvent places its rows at fixed offsets, the last ending at 54 + 15
    // = 69; change the two together.
    return {160, 12 + 18 + 6 + 18 + 6 + 15 + 12};
}

void ServerKindTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double border = m_selected ? 1.5 : 0.5;
    QPainterPath shape;
    // A pen draws half its width on each side of the path, so the outline moves in by that half:
    // 0.75 for the selected border of 1.5. Without this the outer half would be clipped at the
    // widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2), 12, 12);
    p.fillPath(shape, m_selected ? Theme::accentSoft() : Theme::panel());
    p.setPen(QPen(m_selected ? Theme::accent() : Theme::cardBorder(), border));
    p.drawPath(shape);

    const QColor secondary = Theme::secondaryText();
    const QColor symbolColor = m_selected ? Theme::accent() : secondary;
    const qreal scale = devicePixelRatioF();
    const QPixmap glyph = symbolPixmap(symbol(m_kind), symbolColor, 16, scale);
    // The target is 16 by 16 logical pixels and the source the whole pixmap in its own pixels, so
    // a pixmap made for a denser screen is fitted and not cropped.
    if (!glyph.isNull()) p.drawPixmap(QRectF(12, 12, 16, 16), glyph, glyph.rect());
    const QColor markColor = m_selected ? Theme::accent() : Theme::withAlpha(secondary, 0.4);
    const QPixmap mark =
        symbolPixmap(m_selected ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                     markColor, 16, scale);
    // The mark keeps the same 12 from the right edge as the symbol from the left: in a tile 160
    // wide it runs from 132 to 148.
    if (!mark.isNull()) p.drawPixmap(QRectF(width() - 12 - 16, 12, 16, 16), mark, mark.rect());

    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(Theme::systemFont(13, QFont::DemiBold));
    p.drawText(QRectF(12, 34, width() - 24, 18), Qt::AlignLeft | Qt::AlignVCenter, title(m_kind));
    p.setPen(secondary);
    p.setFont(Theme::systemFont(11));
    // The metrics are those of the painter's current font, so the text is shortened after
    // setFont(); with the title's larger font it would be cut too early.
    const QString sub = p.fontMetrics().elidedText(subtitle(m_kind), Qt::ElideRight, width() - 24);
    p.drawText(QRectF(12, 54, width() - 24, 15), Qt::AlignLeft | Qt::AlignVCenter, sub);
}

// ---------------------------------------------------------------- the form

QString ServerFormView::storedSecretPrompt() {
    return L("Saved in your keyring · type to replace");
}

ServerFormView::ServerFormView(ServerFormModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("ServerFormView"));
    setFixedWidth(560);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QWidget(this);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);
    stack->addWidget(
        new ModalHeader(QStringLiteral("server.rack"), Theme::Role::accent,
                        model->isNew ? L("Add a Server") : L("Edit Server"),
                        L("Its files show in the sidebar under Servers, and copy to and from it like "
                          "any folder."),
                        body));

    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(10);
    for (RemoteServer::Kind kind : RemoteServer::allKinds()) {
        auto* tile = new ServerKindTile(kind, body);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(tile, &QAbstractButton::clicked, this, [this, kind] {
            // The model's kind is a plain member and assigning it emits nothing, hence the direct
            // refresh(). The rest of the record stays, so values carry over between kinds: an
            // address typed for WebDAV appears as the endpoint or host of the next kind chosen.
            if (m_model->server.kind == kind) return;
            m_model->server.kind = kind;
            refresh();
        });
        kinds->addWidget(tile, 1);
        m_tiles.append(tile);
    }
    stack->addLayout(kinds);

    // This container stays for the life of the form while rebuildFields() replaces its content, so
    // the rows change between the tiles and the status without touching either.
    m_fields = new QWidget(body);
    m_fieldsLayout = new QVBoxLayout(m_fields);
    m_fieldsLayout->setContentsMargins(0, 0, 0, 0);
    m_fieldsLayout->setSpacing(12);
    stack->addWidget(m_fields);

    auto* pill = new StatusPill(body);
    m_pill = pill;
    m_pill->setObjectName(QStringLiteral("ServerFormStatus"));
    auto* pillRow = new QHBoxLayout(m_pill);
    pillRow->setContentsMargins(12, 9, 12, 9);
    pillRow->setSpacing(8);
    m_statusIcon = new QLabel(m_pill);
    m_statusIcon->setFixedSize(16, 16);
    pillRow->addWidget(m_statusIcon, 0, Qt::AlignTop);
    m_statusText = new QLabel(m_pill);
    m_statusText->setTextFormat(Qt::PlainText); // a failure quotes the server's own message
    m_statusText->setWordWrap(true);
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusText->setFont(Theme::systemFont(12.5));
    pillRow->addWidget(m_statusText, 1);
    stack->addWidget(m_pill);
    outer->addWidget(body);

    auto* footer = new ModalFooter(this);
    m_test = new ModalButton(footer);
    m_test->setRole(ModalButton::Role::secondary);
    m_test->setText(L("Test Connection"));
    m_test->setIcon(Symbols::icon(QStringLiteral("network")));
    m_test->setObjectName(QStringLiteral("ServerFormTest"));
    connect(m_test, &QPushButton::clicked, m_model, &ServerFormModel::test);
    footer->content()->addWidget(m_test);
    footer->content()->addStretch(1);
    m_cancel = new ModalButton(footer);
    m_cancel->setRole(ModalButton::Role::secondary);
    m_cancel->setText(L("Cancel"));
    m_cancel->setKeyEquivalent(ModalButton::KeyEquivalent::escape);
    m_cancel->setObjectName(QStringLiteral("ServerFormCancel"));
    connect(m_cancel, &QPushButton::clicked, m_model, &ServerFormModel::cancel);
    footer->content()->addWidget(m_cancel);
    m_save = new ModalButton(footer);
    m_save->setRole(ModalButton::Role::primary);
    m_save->setText(model->isNew ? L("Add Server") : L("Save"));
    m_save->setKeyEquivalent(ModalButton::KeyEquivalent::returnKey);
    m_save->setObjectName(QStringLiteral("ServerFormSave"));
    connect(m_save, &QPushButton::clicked, m_model, &ServerFormModel::save);
    footer->content()->addWidget(m_save);
    outer->addWidget(footer);

    connect(m_model, &ServerFormModel::changed, this, &ServerFormView::refresh);
    // A change of appearance takes the same path as a change of the model, because the status icon
    // and text carry colours fixed when they were last set.
    connect(&Appearance::shared(), &Appearance::changed, this, &ServerFormView::refresh);
    // This comes last because refresh() uses the tiles, the field container, the status widgets
    // and the Test button, which must all exist by then.
    refresh();
}

QList<QAbstractButton*> ServerFormView::providerButtons() const {
    // The group exists only while the S3 fields are shown; for the other kinds the list is empty.
    return m_providers ? m_providers->buttons() : QList<QAbstractButton*>{};
}

ModalTextField* ServerFormView::field(const QString& label) const {
    // Null when no field with this label is on show. The labels used as keys are untranslated
    // literals, so a lookup does not depend on the language.
    return m_fieldByLabel.value(label);
}

QList<std::pair<QString, bool>> ServerFormView::rows() const {
    return m_rows;
}

// Brings the widgets in line with the model. It can run while the user is typing, so it replaces
// rows only when their layout must differ and sets a text only when it is not already there.
void ServerFormView::refresh() {
    for (ServerKindTile* tile : m_tiles)
        tile->setSelected(tile->kind() == m_model->server.kind);
    // The provider counts for S3 alone, since no other kind's rows depend on it. rebuildFields()
    // records all three values, so the next refresh leaves the rows alone; rebuilding each time
    // would destroy the field that has the focus.
    if (m_shownKind != m_model->server.kind ||
        (m_model->server.kind == RemoteServer::Kind::s3 && m_shownProvider != m_model->provider) ||
        m_shownTrustedCertificate != m_model->server.trustedCertificate)
        rebuildFields();
    // Fields the model changed itself (presets, the chosen key) show the new text.
    const auto sync = [this](const QString& label, const QString& text) {
        // setText() moves the cursor to the end, which would disturb typing if done for an equal
        // text. It does not emit textEdited, so the connection that writes into the model stays
        // quiet. A label that is not on show gives null and is skipped.
        if (ModalTextField* f = field(label); f && f->text() != text) f->setText(text);
    };
    const RemoteServer& s = m_model->server;
    // The endpoint goes by a different label in each kind, and at most one of the three is on
    // show; the AWS rows have none.
    for (const QString& label :
         {QStringLiteral("Address"), QStringLiteral("Endpoint"), QStringLiteral("Host")})
        sync(label, s.endpoint);
    sync(QStringLiteral("Region"), s.region);
    sync(QStringLiteral("Private key"), s.identityFile);
    // setChecked() emits toggled, whose handler writes into the record the value that was just
    // read from it, so this cannot loop.
    if (m_pathStyle && m_pathStyle->isChecked() != s.pathStyle) m_pathStyle->setChecked(s.pathStyle);

    // No status at all hides the pill, and the window then shrinks by its height in adjustSize()
    // below.
    m_pill->setVisible(m_model->status.has_value());
    if (m_model->status) {
        // The cast holds because the constructor puts a StatusPill in m_pill and nothing here
        // replaces it.
        auto* pill = static_cast<StatusPill*>(m_pill);
        pill->color = m_model->statusIsError ? red : m_model->testing ? Theme::secondaryText() : green;
        m_statusText->setText(*m_model->status);
        QPalette pal = m_statusText->palette();
        // The text turns red only for an error. The colour is set in the other cases too, or the
        // red of a failed test would stay on the next message.
        pal.setColor(QPalette::WindowText,
                     m_model->statusIsError ? red : palette().color(QPalette::WindowText));
        m_statusText->setPalette(pal);
        const QString symbol = m_model->testing         ? QStringLiteral("progress.indicator")
                               : m_model->statusIsError ? QStringLiteral("xmark.octagon.fill")
                                                        : QStringLiteral("checkmark.circle.fill");
        m_statusIcon->setPixmap(symbolPixmap(symbol, pill->color, 16, devicePixelRatioF()));
        pill->update();
    }
    // While a test runs its button is off, so a second one cannot be started from here; the
    // refresh after the test turns it on again.
    m_test->setEnabled(!m_model->testing);
    // The window follows the new height of the fields and status. A form without a parent is its
    // own window and is left as it is.
    if (QWidget* w = window(); w && w != this) w->adjustSize();
}

// Adds the row to the card and to m_rows together, so that rows() reports what is shown and in
// which order. `divider` is true for a row that another follows in the same card.
void ServerFormView::addRow(QVBoxLayout* card, const QString& label, bool divider, QWidget* control) {
    card->addWidget(new ModalRow(label, divider, control));
    m_rows.append({label, divider});
}

// Ties one text member of the record to a field through a member pointer: with
// &RemoteServer::bucket the field starts with server.bucket, and typing writes back there. The
// field is also entered in m_fieldByLabel, through which refresh() and field() reach it.
ModalTextField* ServerFormView::textField(const QString& label, const QString& prompt,
                                          QString RemoteServer::*member, bool monospaced) {
    auto* f = new ModalTextField(prompt, false, monospaced);
    f->setObjectName(QStringLiteral("ServerField-") + label);
    f->setText(m_model->server.*member);
    // textEdited fires for the user's edits and not for setText(). The handler only assigns and
    // emits no changed, so typing does not set off a refresh.
    connect(f, &QLineEdit::textEdited, this,
            [this, member](const QString& text) { m_model->server.*member = text; });
    m_fieldByLabel.insert(label, f);
    return f;
}

ModalTextField* ServerFormView::secretField(const QString& label, const QString& prompt) {
    // The stored secret never comes back into the form: the field starts
    // empty and says that one is kept.
    auto* f = new ModalTextField(m_model->hasStoredSecret ? storedSecretPrompt() : prompt, true, false);
    f->setObjectName(QStringLiteral("ServerField-") + label);
    // What was typed in this form is kept in the model, so it is still there after a change of
    // kind has rebuilt the rows.
    f->setText(m_model->secret);
    connect(f, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->secret = text; });
    m_fieldByLabel.insert(label, f);
    return f;
}

// The model keeps the port as text, so half-typed or wrong input stays as it is and no number is
// made of it here. The 22 is only a placeholder: an empty field leaves portText empty.
ModalTextField* ServerFormView::portField() {
    auto* f = new ModalTextField(QStringLiteral("22"), false, true);
    f->setObjectName(QStringLiteral("ServerField-Port"));
    f->setText(m_model->portText);
    connect(f, &QLineEdit::textEdited, this, [this](const QString& text) { m_model->portText = text; });
    m_fieldByLabel.insert(QStringLiteral("Port"), f);
    return f;
}

QWidget* ServerFormView::note(const QString& text, const QString& symbol) {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(holder);
    icon->setPixmap(symbolPixmap(symbol, Theme::secondaryText(), 13, devicePixelRatioF()));
    // Aligned to the top, so that the icon stays beside the first line when the text wraps.
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* label = new QLabel(text, holder);
    label->setObjectName(QStringLiteral("ServerFormNote"));
    label->setWordWrap(true);
    label->setFont(Theme::systemFont(11.5));
    useSecondaryText(label);
    row->addWidget(label, 1);
    return holder;
}

QWidget* ServerFormView::providerPicker() {
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The group belongs to the holder and goes with it, which is why rebuildFields() sets
    // m_providers to null before the old row is removed.
    m_providers = new QButtonGroup(holder);
    m_providers->setExclusive(true);
    for (ServerFormModel::Provider provider : ServerFormModel::allProviders()) {
        auto* button = new QPushButton(ServerFormModel::shortTitle(provider), holder);
        button->setCheckable(true);
        button->setChecked(provider == m_model->provider);
        button->setObjectName(QStringLiteral("ServerProvider-") + ServerFormModel::shortTitle(provider));
        m_providers->addButton(button, int(provider));
        row->addWidget(button, 1);
    }
    // idClicked comes from clicks and not from setChecked(), so building the picker does not call
    // this. The id is the provider's enum value, given to addButton() above. Clicking the provider
    // already chosen still arrives here and is dropped, so its values are not applied again.
    connect(m_providers, &QButtonGroup::idClicked, this, [this](int id) {
        const auto provider = ServerFormModel::Provider(id);
        if (provider == m_model->provider) return;
        m_model->provider = provider;
        m_model->providerChanged();
    });
    return holder;
}

// Replaces the rows with those of the current kind, provider and certificate. The values live in
// the model, so each new field starts from there and nothing typed is lost.
void ServerFormView::rebuildFields() {
    m_shownKind = m_model->server.kind;
    m_shownProvider = m_model->provider;
    m_shownTrustedCertificate = m_model->server.trustedCertificate;
    // These refer to widgets about to go, so they are cleared before new rows are made. The old
    // widgets remain children of m_fields until the event loop deletes them, so a search by object
    // name may still find one; field() gives only the new ones.
    m_fieldByLabel.clear();
    m_rows.clear();
    m_pathStyle = nullptr;
    m_providers = nullptr;
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately;
    // it returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = m_fieldsLayout->takeAt(0)) {
        // Deleted later because a rebuild can run inside a click on one of these very widgets:
        // Forget clears the certificate and emits changed, which comes here through refresh()
        // while the button's signal is still being delivered.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    // Each call adds a card below the earlier ones and returns the layout its rows go into, so the
    // order of the calls is the order on screen.
    const auto card = [this] {
        auto* c = new ModalCard(m_fields);
        m_fieldsLayout->addWidget(c);
        return c->content();
    };
    using Member = QString RemoteServer::*;
    const QString optional = QStringLiteral("Optional");
    switch (m_model->server.kind) {
    case RemoteServer::Kind::webdav: {
        QVBoxLayout* first = card();
        addRow(first, QStringLiteral("Address"), true,
               textField(QStringLiteral("Address"),
                         QStringLiteral("https://cloud.example.com/remote.php/dav/…"),
                         Member(&RemoteServer::endpoint)));
        addRow(
            first, QStringLiteral("User name"), true,
            textField(QStringLiteral("User name"), L("Required by most servers"), &RemoteServer::username));
        addRow(first, QStringLiteral("Password"), false,
               secretField(QStringLiteral("Password"), L("Kept in your keyring")));
        QVBoxLayout* second = card();
        addRow(second, QStringLiteral("Name"), true,
               textField(QStringLiteral("Name"), optional, &RemoteServer::name));
        addRow(second, QStringLiteral("Start in folder"), false,
               textField(QStringLiteral("Start in folder"), optional, &RemoteServer::rootPath));
        m_fieldsLayout->addWidget(note(L("Nextcloud, ownCloud, Synology, Apache and most WebDAV servers. Use "
                                         "https:// unless the server is on this computer."),
                                       QStringLiteral("lock")));
        addTrustedCertificate();
        break;
    }
    case RemoteServer::Kind::s3: {
        m_fieldsLayout->addWidget(providerPicker());
        const bool aws = m_model->provider == ServerFormModel::Provider::aws;
        const bool r2 = m_model->provider == ServerFormModel::Provider::r2;
        QVBoxLayout* first = card();
        // AWS shows neither an endpoint nor the path-style box. Their values stay in the record as
        // the model has them; the rows are merely absent.
        if (!aws)
            addRow(first, QStringLiteral("Endpoint"), true,
                   textField(QStringLiteral("Endpoint"), QStringLiteral("https://s3.example.com"),
                             &RemoteServer::endpoint));
        // "auto" and "us-east-1" are placeholders: a region left empty stays empty in the record.
        addRow(first, QStringLiteral("Region"), true,
               textField(QStringLiteral("Region"), r2 ? QStringLiteral("auto") : QStringLiteral("us-east-1"),
                         &RemoteServer::region));
        addRow(first, QStringLiteral("Bucket"), false,
               textField(QStringLiteral("Bucket"), QStringLiteral("my-bucket"), &RemoteServer::bucket));
        QVBoxLayout* second = card();
        addRow(second, QStringLiteral("Access key ID"), true,
               textField(QStringLiteral("Access key ID"), QStringLiteral("AKIA…"), &RemoteServer::username,
                         true));
        addRow(second, QStringLiteral("Secret key"), false,
               secretField(QStringLiteral("Secret key"), L("Kept in your keyring")));
        QVBoxLayout* third = card();
        addRow(third, QStringLiteral("Name"), true,
               textField(QStringLiteral("Name"), optional, &RemoteServer::name));
        // For AWS this is the last row of the card and has no divider; otherwise the path-style
        // row follows.
        addRow(third, QStringLiteral("Start in prefix"), !aws,
               textField(QStringLiteral("Start in prefix"), L("Optional, e.g. team/shared"),
                         &RemoteServer::rootPath));
        if (!aws) {
            m_pathStyle = new QCheckBox;
            m_pathStyle->setObjectName(QStringLiteral("ServerPathStyle"));
            // Set before the connection below is made, so that the initial state does not count as
            // a change by the user.
            m_pathStyle->setChecked(m_model->server.pathStyle);
            m_pathStyle->setToolTip(
                L("Addresses as endpoint/bucket/key (MinIO and most self-hosted servers need this)"));
            connect(m_pathStyle, &QCheckBox::toggled, this,
                    [this](bool on) { m_model->server.pathStyle = on; });
            addRow(third, QStringLiteral("Path-style"), false, m_pathStyle);
        }
        m_fieldsLayout->addWidget(note(
            m_model->provider == ServerFormModel::Provider::other
                ? L("MinIO, Backblaze B2, Wasabi and other S3-compatible storage. Folders are key prefixes; "
                    "copies inside the bucket happen on the server.")
                : L("Folders are key prefixes. Copies inside the bucket happen on the server, and files can "
                    "be shared with links that expire."),
            QStringLiteral("info.circle")));
        addTrustedCertificate();
        break;
    }
    case RemoteServer::Kind::sftp: {
        QVBoxLayout* first = card();
        addRow(
            first, QStringLiteral("Host"), true,
            textField(QStringLiteral("Host"), QStringLiteral("server.example.com"), &RemoteServer::endpoint));
        addRow(first, QStringLiteral("Port"), true, portField());
        addRow(
            first, QStringLiteral("User name"), true,
            textField(QStringLiteral("User name"), L("Your account on the server"), &RemoteServer::username));
        addRow(first, QStringLiteral("Password"), false,
               secretField(QStringLiteral("Password"), L("Optional · kept in your keyring")));
        QVBoxLayout* second = card();
        auto* keyRow = new QWidget;
        auto* keyLayout = new QHBoxLayout(keyRow);
        keyLayout->setContentsMargins(0, 0, 0, 0);
        keyLayout->setSpacing(8);
        // The control of this row is the field together with its button, but textField() has
        // entered the field itself under "Private key". That is how refresh() shows a path the
        // model has changed.
        keyLayout->addWidget(textField(QStringLiteral("Private key"),
                                       QStringLiteral("ssh-agent / ~/.ssh/config"),
                                       &RemoteServer::identityFile),
                             1);
        auto* choose = new QPushButton(L("Choose…"), keyRow);
        choose->setObjectName(QStringLiteral("ServerChooseKey"));
        connect(choose, &QPushButton::clicked, m_model, &ServerFormModel::chooseKey);
        keyLayout->addWidget(choose);
        addRow(second, QStringLiteral("Private key"), true, keyRow);
        addRow(second, QStringLiteral("Name"), true,
               textField(QStringLiteral("Name"), optional, &RemoteServer::name));
        addRow(second, QStringLiteral("Start in folder"), false,
               textField(QStringLiteral("Start in folder"), L("Home folder"), &RemoteServer::rootPath));
        m_fieldsLayout->addWidget(note(
            L("Beta. Connects with your SSH keys, ssh-agent, or a password, and reads hosts, ports and jumps "
              "from your SSH configuration. Leave the password empty to use keys only. New hosts are trusted "
              "on first connection, once you confirm their key, and checked after that."),
            QStringLiteral("key")));
        break;
    }
    }
}

// Adds the card with the trusted certificate's fingerprint and the button that forgets it. The
// WebDAV and S3 rows call this; with no certificate in the record nothing is added.
void ServerFormView::addTrustedCertificate() {
    const QByteArray sha256 = ServerCertificate::fromHex(m_model->server.trustedCertificate);
    if (m_model->server.trustedCertificate.isEmpty()) return;
    auto* card = new ModalCard(m_fields);
    m_fieldsLayout->addWidget(card);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    // A stored value that fromHex() turns into nothing is shown as it is, so it stays visible and
    // can still be forgotten. The 260 is a wish and not a limit: a fingerprint of 32 pairs joined
    // by colons has 95 characters, and when these do not fit, the view becomes 48.5 characters
    // wide plus its frame, whatever the 260 says.
    column->addWidget(RemoteTrust::fingerprintView(
        {sha256.isEmpty() ? m_model->server.trustedCertificate : ServerCertificate::fingerprint(sha256)},
        260));
    auto* forget = new QPushButton(L("Forget"));
    forget->setObjectName(QStringLiteral("ServerForgetCertificate"));
    forget->setToolTip(L("Stop trusting this certificate; the next connection asks again"));
    // Only the form's copy of the record changes. The signal leads to refresh(), which finds the
    // certificate different from the one shown and rebuilds the rows without this card.
    connect(forget, &QPushButton::clicked, this, [this] {
        m_model->server.trustedCertificate.clear();
        Q_EMIT m_model->changed();
    });
    column->addWidget(forget, 0, Qt::AlignLeft);
    auto* row = new ModalRow(QStringLiteral("Trusted certificate (SHA-256)"), false, box);
    // Two lines at the label's width rather than a clipped one.
    row->label()->setWordWrap(true);
    card->content()->addWidget(row);
    // This row is built without addRow() because its label needs word wrap, so it is entered in
    // m_rows by hand.
    m_rows.append({QStringLiteral("Trusted certificate (SHA-256)"), false});
}

// ---------------------------------------------------------------- the sheet

namespace RemoteServerSheet {

namespace {

// The form's window: a framed dialog that the desktop moves by its title
// bar and that is modal, so nothing typed in it reaches the window below.
class ServerFormDialog : public ModalPanel {
public:
    explicit ServerFormDialog(QWidget* parent) : ModalPanel(parent) {
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }

protected:
    // Dragging the background selects nothing and moves nothing.
    void mousePressEvent(QMouseEvent* event) override { QDialog::mousePressEvent(event); }
};

// A QPointer turns null when the panel is destroyed, also when that happens together with its
// parent window, so a panel that is gone does not keep show() from opening another.
QPointer<ModalPanel>& openPanel() {
    static QPointer<ModalPanel> panel;
    return panel;
}
} // namespace

// Null when no sheet is open, and already from the moment one closes, although the panel itself is
// deleted a little later.
ModalPanel* window() {
    return openPanel().data();
}

// Opens the sheet and returns at once; `onSave` runs later, and only if the sheet closes with a
// record. An empty `editing` means a new server.
void show(const std::optional<RemoteServer>& editing, RemoteServer::Kind kind,
          std::function<void(const RemoteServer&)> onSave) {
    // A sheet that is already open comes to the front and this call's arguments are dropped,
    // `onSave` included.
    if (ModalPanel* open = openPanel()) {
        open->raise();
        open->activateWindow();
        return;
    }
    QWidget* key = QApplication::activeWindow();
    // The sheet attaches only to a visible window that is not a dialog, and is then modal to that
    // window and destroyed with it. Otherwise it has no parent and blocks the whole application.
    const bool attach = key && key->isVisible() && !qobject_cast<QDialog*>(key);

    auto* panel = new ServerFormDialog(attach ? key : nullptr);
    panel->setObjectName(QStringLiteral("ServerFormPanel"));
    panel->setWindowTitle(editing ? L("Edit Server") : L("Add Server"));
    // The model and the view are children of the panel and live just as long, so the plain
    // pointers between them, and the one in onCancel, stay valid.
    auto* model = new ServerFormModel(editing, kind, panel);
    auto* view = new ServerFormView(model, panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // Holds the panel at its layout's size hint: the user cannot resize it, and it grows or
    // shrinks when the rows change.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view);
    // The panel's own way of cancelling goes through the model, like the Cancel button.
    panel->onCancel = [model] { model->cancel(); };

    QPointer<ModalPanel> weakPanel(panel);
    model->close = [weakPanel, onSave = std::move(onSave)](const std::optional<RemoteServer>& record) {
        // Once only: the panel goes (later, as the model lives in it).
        if (!weakPanel || weakPanel->property("kestroveClosed").toBool()) return;
        // weakPanel stays set until the event loop deletes the panel, so it is this mark that
        // tells a second call the sheet has closed.
        weakPanel->setProperty("kestroveClosed", true);
        weakPanel->hide();
        weakPanel->deleteLater();
        // Released now and not at the deletion, or show() would find the hidden panel and raise it
        // instead of opening a new one. The comparison leaves a different open panel alone.
        if (openPanel() == weakPanel) openPanel() = nullptr;
        // Comes last, when the panel is hidden and released, so `onSave` may open another sheet.
        // Closing without a record calls nothing.
        if (record && onSave) onSave(*record);
    };
    openPanel() = panel;
    // Set before show(), because a window that is already visible does not take on a new modality.
    panel->setWindowModality(attach ? Qt::WindowModal : Qt::ApplicationModal);
    panel->adjustSize();
    // Centred on the window it belongs to, else on the screen.
    const QRect over =
        attach ? key->frameGeometry()
               : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                   : QRect());
    // The size must be settled by adjustSize() first. Over a window of 1000 by 800 at (100, 50)
    // the centre is (599, 449); a panel of 560 by 600 has its own at (279, 299), so it moves to
    // (320, 150). Without a window or a screen the rectangle is invalid and no position is set
    // here.
    if (over.isValid()) panel->move(over.center() - panel->rect().center());
    panel->show();
    panel->raise();
    panel->activateWindow();
}

} // namespace RemoteServerSheet

// ---------------------------------------------------------------- command

AddServerCommand& AddServerCommand::shared() {
    static AddServerCommand command;
    return command;
}

// Shows the sheet for a new server, with `kind` selected at first. The server opens in a pane once
// it is saved; if the sheet is cancelled, nothing follows.
void AddServerCommand::addServer(RemoteServer::Kind kind) {
    RemoteServerSheet::show(std::nullopt, kind, [](const RemoteServer& server) { RemoteSidebar::openInPane(server); });
}

bool AddServerCommand::respondsTo(const QString& command) const {
    return command == u"addRemoteServer:";
}

void AddServerCommand::perform(const QString& command) {
    // Commands other than the one respondsTo() knows are ignored. WebDAV is only the starting
    // choice, as the tiles can change it; if a sheet is already open, show() just raises that one.
    if (respondsTo(command)) addServer(RemoteServer::Kind::webdav);
}
} // namespace kestrove
