#pragma once

#include "FileOps/CancelFlag.h"
#include "FileOps/Sync/Hashing.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrove {

// A floating panel with the SHA-256, SHA-1 and MD5 digests of one file, each
// with a Copy button, and a field that compares a pasted checksum with them.
// The digests come from one pass over the file on a worker; the panel opens
// at once with "…" and fills in when the pass ends. Closing the panel stops
// the pass. Several panels may be open at once. Main thread only.
class ChecksumWindow : public QWidget {
    Q_OBJECT
public:
    // Makes and shows a new panel for the file.
    static ChecksumWindow* show(const QUrl& file);
    // The open panels.
    static QList<ChecksumWindow*> open();

    // The verdict for a pasted text against the digests (SHA-256, SHA-1, MD5
    // order; empty until computed): empty for an empty text or no digests yet.
    static QString verdict(const QString& expected, const QStringList& values);

    explicit ChecksumWindow(const QUrl& file, QWidget* parent = nullptr);
    ~ChecksumWindow() override;

    QUrl file() const { return m_file; }
    // The three digest texts once computed (empty texts when unreadable);
    // empty until then.
    const QStringList& values() const { return m_values; }
    QLineEdit* expectedField() const { return m_expected; }
    QLabel* verdictLabel() const { return m_verdict; }
    QLabel* valueLabel(int index) const { return m_labels.value(index); }
    QPushButton* copyButton(int index) const { return m_copies.value(index); }
    void compare();

Q_SIGNALS:
    void computed();

private:
    void finished(const std::optional<Hashing::Checksums>& sums);

    QUrl m_file;
    QList<QLabel*> m_labels;
    QList<QPushButton*> m_copies;
    QLineEdit* m_expected = nullptr;
    QLabel* m_verdict = nullptr;
    QStringList m_values;
    std::shared_ptr<CancelFlag> m_cancel;
};

} // namespace kestrove
