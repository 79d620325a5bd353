#pragma once

#include "FileCore/Remote/TransferContext.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>

namespace kestrove {

// What uploads make on a server before the file is in its place: a hidden
// staging name beside the target (WebDAV, SFTP) or an unfinished multipart
// upload (S3). Each is recorded on this computer before it is made (an S3
// upload as soon as the server names it), and forgotten once it is in place
// or removed. What an interrupted upload left behind is removed the next time
// a client of that server connects or uploads; only recorded entries are
// ever touched, never a name that merely looks like one of ours.
namespace RemoteStaging {

struct Entry {
    QUuid id;
    QString server;   // the client's key for the server account
    QString name;     // the staging path (WebDAV, SFTP) or object key (S3)
    QString uploadID; // an S3 multipart upload; empty otherwise
    int64_t bytes = 0;  // what the server holds of it so far (the parts of an S3 upload)
    bool told = false;  // the user has been told that it stays on the server
    bool operator==(const Entry&) const = default;
};

// Records the entry, in use by this process until forget() or release().
// Throws LocalFileError when the record can't be written: nothing is made on
// the server that couldn't be found again.
Entry record(const QString& server, const QString& name, const QString& uploadID = {});
// The staging item is in its place or removed: the entry goes.
void forget(const Entry& entry);
// The staging item could not be removed now: the entry stays for a later
// clean-up and is no longer in use.
void release(const Entry& entry);
// Stores the entry's `bytes` and `told` in the record (by its id).
void update(const Entry& entry);
// What a client says once about an entry the server won't remove (it then
// marks the entry told); the program installs where it goes, from any thread.
void setNotice(std::function<void(const QString& text)> notice);
void tell(const QString& text);
// The recorded entries of the server that no upload of this process uses.
QList<Entry> leftOver(const QString& server);
// Calls `remove` for each left-over entry of the server; an entry is
// forgotten when `remove` returns, kept when it throws. Cancellation stops.
void cleanUp(const QString& server, const std::function<void(const Entry&)>& remove,
             const TransferContext& context);

// The record: "remote-staging.json" in the support folder.
QByteArray file();

} // namespace RemoteStaging
} // namespace kestrove
