#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace kestrove {

class ReviewModel;

// The Sensitive Files page: documents in Downloads, Documents and on the
// Desktop that look like identity papers, bank or tax papers, card numbers
// or medical records, listed on the shared review page. Only the kinds found
// are shown, never what the document says. The ticked files go into an
// encrypted folder (a vault) or to the Trash, through the operation centre.
// Main thread only.
namespace SensitiveFiles {

inline const QString toolIdentifier = QStringLiteral("sensitive");

// The one review model of the page.
ReviewModel& model();
// The folders a scan reads (the home folders at first use).
QList<QUrl>& folders();

// Shows the page; scans when it has no rows and isn't scanning.
void show();
// Reads the folders on a worker; the rows come at the end.
void scan();
// Moves the files into Documents/Private Documents, then asks to encrypt it.
void seal(const QList<QUrl>& urls);
// "Documents/Private Documents".
QUrl privateFolder();

// Where sealed files go and how their folder is encrypted. Without one
// installed: the user's Documents folder, and a vault made after a password
// question.
class Sealing {
public:
    virtual ~Sealing() = default;
    virtual QUrl documentsFolder() = 0;
    virtual void encrypt(const QUrl& folder) = 0;
};
void setSealing(Sealing* sealing);

} // namespace SensitiveFiles
} // namespace kestrove
