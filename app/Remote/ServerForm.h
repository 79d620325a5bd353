#pragma once

#include "Remote/ServerFormModel.h"
#include "Support/Commands.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
class QCheckBox;
class QButtonGroup;

namespace kestrove {

class ModalButton;
class ModalPanel;
class ModalTextField;

// One tile of the kind picker: a symbol, a selection mark, a title and a subtitle.
class ServerKindTile : public QAbstractButton {
    Q_OBJECT
public:
    ServerKindTile(RemoteServer::Kind kind, QWidget* parent = nullptr);
    RemoteServer::Kind kind() const { return m_kind; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

    static QString symbol(RemoteServer::Kind kind);
    static QString title(RemoteServer::Kind kind);
    static QString subtitle(RemoteServer::Kind kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RemoteServer::Kind m_kind;
    bool m_selected = false;
};

// The add/edit server form: header, kind picker, the fields of the chosen
// kind in cards, the status pill and the footer. It edits its model's fields
// in place and rebuilds its cards when the kind or the provider changes.
class ServerFormView : public QWidget {
    Q_OBJECT
public:
    explicit ServerFormView(ServerFormModel* model, QWidget* parent = nullptr);
    ServerFormModel* model() const { return m_model; }

    // The field bound to a label of the shown kind ("Address", "Port" …), or null.
    ModalTextField* field(const QString& label) const;
    QCheckBox* pathStyleSwitch() const { return m_pathStyle; }
    QList<ServerKindTile*> tiles() const { return m_tiles; }
    QList<QAbstractButton*> providerButtons() const;
    ModalButton* testButton() const { return m_test; }
    ModalButton* cancelButton() const { return m_cancel; }
    ModalButton* saveButton() const { return m_save; }
    QLabel* statusLabel() const { return m_statusText; }
    QWidget* statusPill() const { return m_pill; }
    // The labels of the rows shown, in order, with whether each has a divider.
    QList<std::pair<QString, bool>> rows() const;

    // The placeholder of the secret field when a secret is already stored.
    static QString storedSecretPrompt();

private:
    void rebuildFields();
    void refresh();
    void addRow(QVBoxLayout* card, const QString& label, bool divider, QWidget* control);
    ModalTextField* textField(const QString& label, const QString& prompt, QString RemoteServer::*member,
                              bool monospaced = false);
    ModalTextField* secretField(const QString& label, const QString& prompt);
    ModalTextField* portField();
    QWidget* note(const QString& text, const QString& symbol);
    // The certificate trusted for this server (WebDAV, S3), with Forget.
    void addTrustedCertificate();
    QWidget* providerPicker();

    ServerFormModel* m_model;
    QList<ServerKindTile*> m_tiles;
    QWidget* m_fields = nullptr;
    QVBoxLayout* m_fieldsLayout = nullptr;
    QHash<QString, ModalTextField*> m_fieldByLabel;
    QList<std::pair<QString, bool>> m_rows;
    QCheckBox* m_pathStyle = nullptr;
    QButtonGroup* m_providers = nullptr;
    QWidget* m_pill = nullptr;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_statusText = nullptr;
    ModalButton* m_test = nullptr;
    ModalButton* m_cancel = nullptr;
    ModalButton* m_save = nullptr;
    std::optional<RemoteServer::Kind> m_shownKind;
    std::optional<ServerFormModel::Provider> m_shownProvider;
    QString m_shownTrustedCertificate;
};

// Shows the server form, one at a time, and hands the saved record to its caller.
namespace RemoteServerSheet {

// `editing`: the saved record to edit, none to add one of `kind`. While a
// form is open this only brings it forward. `onSave` gets the record exactly
// as stored; it is not called on cancel.
void show(const std::optional<RemoteServer>& editing, RemoteServer::Kind kind,
          std::function<void(const RemoteServer&)> onSave = {});
// The panel of the open form, or null.
ModalPanel* window();

} // namespace RemoteServerSheet

// The application's "addRemoteServer:" command (the main menu's "Add Remote
// Server…" and the start page): the form for a new WebDAV server; once it is
// saved, its top folder shows in the active pane (or a new window).
class AddServerCommand : public CommandResponder {
public:
    static AddServerCommand& shared();
    static void addServer(RemoteServer::Kind kind);

    bool respondsTo(const QString& command) const override;
    void perform(const QString& command) override;
};
} // namespace kestrove
