/*
 * Receives a drop that offers a file name instead of files, where the program dragged from writes
 * the file itself. The pane's side picks a fresh staging folder, tells the source the URL to write
 * to, asks for the save, and then has the operation centre move the staged file into the
 * destination. The talk with the source goes through one exchange object, the X11 one unless
 * another is installed.
 */
#include "Browser/DirectSaveDrop.h"

#include "Operations/OperationCenter.h"
#include "Support/DirectSave.h"
#include "Support/Preferences.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QMimeData>
#include <QUuid>

namespace kestrove::DirectSaveDrop {

namespace {

class X11Exchange final : public Exchange {
public:
    std::optional<QByteArray> offeredName() override { return DirectSave::offeredName(); }
    bool setTarget(const QByteArray& url) override { return DirectSave::setTarget(url); }
    QByteArray save(const QMimeData* data) override {
        return data->data(QString::fromLatin1(DirectSave::type));
    }
};

// A borrowed pointer: whoever installs an exchange keeps it alive while it is installed. Null
// brings the X11 one back.
Exchange*& installed() {
    static Exchange* exchange = nullptr;
    return exchange;
}

Exchange& exchange() {
    static X11Exchange x11;
    return installed() ? *installed() : x11;
}

void reportFailure(const QUrl& into, const QString& reason) {
    OperationCenter::shared().report({OperationRecord::Failure(into, reason)}, QStringLiteral("copy"));
}

} // namespace

void setExchange(Exchange* exchange) {
    installed() = exchange;
}

bool offered(const QMimeData* data) {
    return data && data->hasFormat(QString::fromLatin1(DirectSave::type)) && !data->hasUrls();
}

// Cuts at the first NUL byte, then keeps the last path component: "a/b.txt/" becomes "b.txt",
// while "/" and "a/.." give nothing. The result holds no slash, so the staged file lies directly
// in its folder.
std::optional<QByteArray> safeName(const QByteArray& offered) {
    QByteArray name = offered;
    name.truncate(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0'));
    while (name.endsWith('/'))
        name.chop(1);
    name = name.mid(name.lastIndexOf('/') + 1);
    if (name.isEmpty() || name == "." || name == "..") return std::nullopt;
    return name;
}

bool receive(const QMimeData* data, const QUrl& into) {
    if (!offered(data) || !into.isLocalFile()) return false;
    Exchange& source = exchange();
    const std::optional<QByteArray> offeredName = source.offeredName();
    const std::optional<QByteArray> name = offeredName ? safeName(*offeredName) : std::nullopt;
    if (!name) return false;
    const QByteArray temp = SupportPaths::privateTempFolder();
    if (temp.isEmpty()) return false;
    const QByteArray folder =
        temp + "/Dropped/" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toLatin1();
    if (!SupportPaths::makeFolders(folder)) return false;
    const QUrl staged = FileUrl::appendingBytes(FileUrl::fromPath(folder, true), *name);
    // The target must be set before the save is requested, because the source learns from it where
    // to write.
    if (!source.setTarget(staged.toEncoded())) return false;
    const QByteArray answer = source.save(data);
    const std::optional<FileStatus> status = FileStatus::read(FileUrl::path(staged));
    // An answer of success is not enough; the file must also be there, or the move would have
    // nothing to take.
    if (!answer.startsWith('S') || !status) {
        reportFailure(FileUrl::appendingBytes(into, *name),
                      L("The program it was dragged from couldn't save it."));
        return false;
    }
    OperationCenter::shared().transfer(OperationCenter::Mode::move, {staged}, into);
    return true;
}

} // namespace kestrove::DirectSaveDrop
