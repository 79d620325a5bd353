#include "Browser/ViewSupport/DirectSaveDrop.h"

#include "Operations/OperationCenter.h"
#include "Support/DirectSave.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/NewFile.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QUuid>
#include <chrono>
#include <functional>
#include <thread>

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

Exchange*& installed() {
    static Exchange* exchange = nullptr;
    return exchange;
}

Exchange& exchange() {
    static X11Exchange x11;
    return installed() ? *installed() : x11;
}

// How long a file announced as saved may take to appear: a minute.
constexpr int arrivalChecks = 600;

// A save the dragging program didn't make is told at once, naming the item.
void reportFailure(const QUrl& named) {
    OperationCenter::shared().alert(L("A dropped item couldn't be saved."),
                                    L("The program it was dragged from couldn't save \u201C%1\u201D.",
                                      FileName::displayText(FileUrl::lastComponent(named))));
}

// What follows a save, on the main thread: the file at `staged` moved into
// the folder dropped on, or the failure told.
std::function<void(bool)> moveInOrReport(const QUrl& staged, const QUrl& into, const QUrl& named) {
    return [staged, into, named](bool saved) {
        if (saved)
            OperationCenter::shared().transfer(OperationCenter::Mode::move, {staged}, into);
        else
            reportFailure(named);
    };
}

// The type a program that couldn't write the file sends its bytes under:
// plain data, else the first other type it offers. File URLs, text (which
// stands for the drop's text, not the file) and this toolkit's own stand-in
// types are no file's bytes.
std::optional<QString> byteType(const QMimeData* data) {
    const QString plain = QStringLiteral("application/octet-stream");
    if (data->hasFormat(plain)) return plain;
    for (const QString& type : data->formats())
        if (type != QLatin1String(DirectSave::type) && type != QLatin1String("text/uri-list") &&
            !type.startsWith(QLatin1String("text/")) && !type.startsWith(QLatin1String("application/x-qt-")))
            return type;
    return std::nullopt;
}

// The dragging program answered "F": it couldn't write the file and offers
// its bytes instead. They are written as a new file at `staged` off the main
// thread, then moved where the file was dropped.
bool receiveBytes(const QMimeData* data, const QUrl& staged, const QUrl& into, const QUrl& named) {
    const std::optional<QString> type = byteType(data);
    // Nothing offered, or nothing came: a file of no bytes would hide that
    // the program sent nothing.
    const QByteArray bytes = type ? data->data(*type) : QByteArray();
    if (bytes.isEmpty()) {
        reportFailure(named);
        return false;
    }
    WorkPools::run(
        WorkPools::forUrl(staged), qApp,
        [path = FileUrl::path(staged), bytes] {
            NewFile file = NewFile::create(path, 0666);
            return file.isOpen() && file.write(bytes) && file.finish();
        },
        moveInOrReport(staged, into, named));
    return true;
}

} // namespace

void setExchange(Exchange* exchange) {
    installed() = exchange;
}

bool offered(const QMimeData* data) {
    return data && data->hasFormat(QString::fromLatin1(DirectSave::type)) && !data->hasUrls();
}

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
    if (!source.setTarget(staged.toEncoded())) return false;
    const QByteArray answer = source.save(data);
    const QUrl named = FileUrl::appendingBytes(into, *name);
    if (answer.startsWith('F')) return receiveBytes(data, staged, into, named);
    if (!answer.startsWith('S')) {
        reportFailure(named);
        return false;
    }
    // Some programs answer first and write the file afterwards: it is
    // waited for off the main thread, then moved.
    const QByteArray path = FileUrl::path(staged);
    WorkPools::run(
        WorkPools::forUrl(staged), qApp,
        [path] {
            for (int i = 0; i < arrivalChecks; ++i) {
                if (FileStatus::read(path)) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return false;
        },
        moveInOrReport(staged, into, named));
    return true;
}

} // namespace kestrove::DirectSaveDrop
