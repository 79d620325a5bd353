/*
 * Asks for a file server's address, mounts it through the installed Mounter and reveals the
 * mounted folder, or shows an alert with the reason it failed. ask() hands the dialog's trimmed
 * text to connect(), which completes the scheme, checks the URL, puts the address at the head of
 * the recent list and starts the mount. Questions that come up on the way arrive at the two
 * callbacks from dialogs(), and each is answered once through its own PaneAlert. The installed
 * mounter and the stored recent list are the state shared between calls.
 */
#include "Remote/ServerConnect.h"

#include "Design/Modal.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QLineEdit>
#include <QUrl>

namespace kestrove::ServerConnect {

namespace {

constexpr const char* recentKey = "RecentServers";

class GvfsMounter : public Mounter {
public:
    void mount(const QString& address, QObject* context, NetworkMount::Asker asker,
               std::function<void(NetworkMount::Result)> done) override {
        NetworkMount::mount(address, context, std::move(asker), std::move(done));
    }
};

// A function-local static, so the address stays the same for the whole run and setMounter can hand
// it out and take it back.
Mounter& gvfs() {
    static GvfsMounter mounter;
    return mounter;
}

// Returns a reference so that setMounter can assign through it. The pointer starts at GVfs and
// setMounter replaces null with GVfs, so connect() uses it without a check.
Mounter*& installedMounter() {
    static Mounter* mounter = &gvfs();
    return mounter;
}

// Strips spaces and tabs at both ends and leaves those inside. For "  nas\t" begin stops at 2 and
// end at 5, which gives "nas"; text of blanks alone ends with begin == end and gives an empty
// string, which ask() ignores.
QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The dialog GVfs's password question is asked in.
void askPassword(const NetworkMount::PasswordRequest& request,
                 std::function<void(std::optional<NetworkMount::Credentials>)> answer) {
    auto* alert = new PaneAlert;
    // The first line becomes the message and the rest the explanation: "Password required\nfor
    // nas" splits at 17, so left(17) and mid(18) drop the line break itself.
    const qsizetype split = request.message.indexOf(u'\n');
    alert->messageText = split < 0 ? request.message : request.message.left(split);
    if (split >= 0) alert->informativeText = request.message.mid(split + 1).trimmed();
    if (alert->messageText.isEmpty()) alert->messageText = L("Connect to Server");
    alert->symbol = QStringLiteral("lock");

    auto* form = new QWidget;
    auto* layout = new QFormLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    auto field = [&](const QString& name, const QString& label, const QString& text, bool secret) {
        auto* edit = new QLineEdit(text);
        edit->setObjectName(name);
        edit->setMinimumWidth(240);
        if (secret) edit->setEchoMode(QLineEdit::Password);
        layout->addRow(label, edit);
        return edit;
    };
    // A field that is not requested stays null, so the guest switch, the focus choice and read()
    // each test the pointers.
    QLineEdit* user =
        request.needsUser ? field(QStringLiteral("ServerUser"), L("Name:"), request.defaultUser, false) : nullptr;
    QLineEdit* domain = request.needsDomain
                            ? field(QStringLiteral("ServerDomain"), L("Domain:"), request.defaultDomain, false)
                            : nullptr;
    QLineEdit* password =
        request.needsPassword ? field(QStringLiteral("ServerPassword"), L("Password:"), QString(), true) : nullptr;
    QCheckBox* guest = nullptr;
    if (request.anonymousAllowed) {
        guest = new QCheckBox(L("Connect as guest"));
        guest->setObjectName(QStringLiteral("ServerGuest"));
        layout->addRow(guest);
        // Guest only disables the fields. Their text stays for when the box is unticked, and
        // read() still returns it beside `anonymous`.
        QObject::connect(guest, &QCheckBox::toggled, form, [user, domain, password](bool on) {
            for (QLineEdit* edit : {user, domain, password})
                if (edit) edit->setEnabled(!on);
        });
    }
    QCheckBox* remember = nullptr;
    if (request.savingSupported) {
        remember = new QCheckBox(L("Remember this password in the keyring"));
        remember->setObjectName(QStringLiteral("ServerRemember"));
        layout->addRow(remember);
    }
    alert->accessoryView = form;
    alert->addButton(QStringLiteral("Connect"));
    alert->addButton(QStringLiteral("Cancel"));
    alert->layout();
    // Focus goes to the first thing left to fill in: an empty name, else the password, else the
    // name with its default. With a default user and a password requested, typing starts in the
    // password.
    QLineEdit* first = user && user->text().isEmpty() ? user : password ? password : user;
    if (first) alert->panel()->initialFirstResponder = first;

    auto read = [user, domain, password, guest, remember] {
        NetworkMount::Credentials credentials;
        if (user) credentials.user = user->text();
        if (domain) credentials.domain = domain->text();
        if (password) credentials.password = password->text();
        credentials.anonymous = guest && guest->isChecked();
        credentials.remember = remember && remember->isChecked();
        return credentials;
    };
    // Whatever ends the alert, `answer` is called once, with nothing unless Connect was pressed.
    // The alert is deleted last because read() takes the values from its fields.
    alert->beginSheetModal(nullptr, [alert, read, answer = std::move(answer)](int code) {
        if (code == PaneAlert::firstButton)
            answer(read());
        else
            answer(std::nullopt);
        delete alert;
    });
}

// The dialog of GVfs's other questions (an unknown host key, say): its
// first line is the message, the rest the explanation.
void askQuestion(const QString& message, const QStringList& choices, std::function<void(std::optional<int>)> answer) {
    // Without choices there would be no button to press, so the question is answered with nothing
    // at once.
    if (choices.isEmpty()) {
        answer(std::nullopt);
        return;
    }
    auto* alert = new PaneAlert;
    const qsizetype split = message.indexOf(u'\n');
    alert->messageText = split < 0 ? message : message.left(split);
    if (split >= 0) alert->informativeText = message.mid(split + 1).trimmed();
    alert->alertStyle = PaneAlert::Style::warning;
    for (const QString& choice : choices)
        alert->addButton(choice);
    // Copied by value, since `choices` is a reference that need not outlive this call while the
    // alert does.
    const int count = int(choices.size());
    alert->beginSheetModal(nullptr, [alert, count, answer = std::move(answer)](int code) {
        // Codes count up from firstButton in the order the buttons were added, so firstButton + 1
        // is choice 1; a code outside the list counts as no answer.
        const int index = code - PaneAlert::firstButton;
        if (index >= 0 && index < count)
            answer(index);
        else
            answer(std::nullopt);
        delete alert;
    });
}

} // namespace

QStringList recent() { return UserDefaults::standard().stringList(QString::fromLatin1(recentKey)); }

void setRecent(const QStringList& addresses) {
    UserDefaults::standard().setValue(QString::fromLatin1(recentKey),
                                      QJsonArray::fromStringList(addresses.mid(0, recentLimit)));
}

// The mounter is not owned: the caller keeps it alive while it is installed, and can pass the
// returned one back to restore it.
Mounter* setMounter(Mounter* mounter) {
    Mounter* previous = installedMounter();
    installedMounter() = mounter ? mounter : &gvfs();
    return previous;
}

NetworkMount::Asker dialogs() { return {askPassword, askQuestion}; }

void ask(QWidget*) {
    auto* alert = new PaneAlert;
    alert->messageText = L("Connect to Server");
    alert->informativeText = L("For example: smb://nas.local/share, nfs://server/export or "
                               "davs://cloud.example.com/files");
    auto* address = new QComboBox;
    address->setObjectName(QStringLiteral("ServerAddress"));
    address->setEditable(true);
    // Return in the edit field adds nothing to the list; the history is written by connect().
    address->setInsertPolicy(QComboBox::NoInsert);
    address->setFixedSize(340, 26);
    const QStringList addresses = recent();
    address->addItems(addresses);
    address->setEditText(addresses.isEmpty() ? QStringLiteral("smb://") : addresses.first());
    alert->accessoryView = address;
    alert->addButton(QStringLiteral("Connect"));
    alert->addButton(QStringLiteral("Cancel"));
    alert->layout();
    alert->panel()->initialFirstResponder = address;
    QPointer<QComboBox> kept(address);
    alert->beginSheetModal(nullptr, [alert, kept](int code) {
        // The text is read before the alert goes, and connect() runs after, so the address dialog
        // is gone before the mount asks or reports anything.
        const QString text = kept ? trimmedBlanks(kept->currentText()) : QString();
        delete alert;
        if (code == PaneAlert::firstButton && !text.isEmpty()) connect(text);
    });
}

void connect(const QString& typed) {
    const QString address = typed.contains(QStringLiteral("://")) ? typed : QStringLiteral("smb://") + typed;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
        QApplication::beep();
        return;
    }
    // Removing before prepending keeps an address from appearing twice. The list is saved before
    // the mount starts, so the address is offered again whatever the outcome.
    QStringList addresses = recent();
    addresses.removeAll(address);
    addresses.prepend(address);
    setRecent(addresses);

    const QString host = url.host().isEmpty() ? address : url.host();
    installedMounter()->mount(address, qApp, dialogs(), [host](const NetworkMount::Result& result) {
        // A cancelled mount ends silently, as the user chose it; a failed one leaves the switch
        // for the alert below.
        switch (result.status) {
        case NetworkMount::Result::Status::cancelled:
            return;
        case NetworkMount::Result::Status::mounted:
            Reveal::reveal(FileUrl::fromPath(result.localPath, true), nullptr);
            return;
        case NetworkMount::Result::Status::failed:
            break;
        }
        const QString reason = result.message.isEmpty() ? L("no folder of it can be opened here") : result.message;
        OperationCenter::shared().alert(L("There was a problem connecting to “%1”.", host),
                                        L("Check the address and that the server is reachable. (%1)", reason));
    });
}

} // namespace kestrove::ServerConnect
