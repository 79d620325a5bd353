#pragma once

#include "FileOps/Finders/ContentFinders.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrove {

class CancelFlag;

// The receipts finder: the receipts and invoices among the PDFs, pictures
// and saved e-mails of Downloads, Documents and the Desktop, read on a
// worker. One shared model for the run, so the page shows the last result
// again. Main thread only.
class ReceiptsModel : public QObject {
    Q_OBJECT
public:
    using Found = ContentFinders::Receipt;
    inline static const QString toolIdentifier = QStringLiteral("receipts");

    static ReceiptsModel& shared();
    explicit ReceiptsModel(QObject* parent = nullptr);
    ~ReceiptsModel() override;

    const QList<Found>& found() const { return m_found; }
    bool looking() const { return m_looking; }
    const QString& progress() const { return m_progress; }
    std::optional<int> year() const { return m_year; }
    void setYear(std::optional<int> year);
    // The distinct years of the found receipts, newest first.
    QList<int> years() const;
    // The found receipts of the chosen year (all without one).
    QList<Found> shown() const;

    // The folders a scan looks through (Downloads, Documents, Desktop).
    QList<QUrl> folders;

    // Starts a new scan, stopping the one before; returns at once.
    void scan();
    // Asks where to save and writes the rows as CSV.
    void exportCSV(const QList<Found>& rows, QWidget* window);
    // Moves the rows' files into Documents/Receipts (or "Receipts 2024").
    void gather(const QList<Found>& rows);
    // The folder `gather` moves into.
    QUrl receiptsFolder() const;
    // "Receipts.csv" or "Receipts 2024.csv".
    QString proposedCSVName() const;

    // Seams: how a file's text is read (unset: the picture index and the
    // document reader), where the CSV goes (unset: a save dialog; empty:
    // cancelled) and the Documents folder (unset: the user's).
    std::function<QString(const FileItem&)> textReader;
    std::function<QString(QWidget* window, const QString& proposed)> askSavePath;
    std::function<QUrl()> documentsFolder;

Q_SIGNALS:
    void changed();

private:
    // The move of `gather` once the folder is there.
    void moveInto(const QList<QUrl>& sources, const QUrl& target);
    QList<Found> m_found;
    bool m_looking = false;
    QString m_progress;
    std::optional<int> m_year;
    std::shared_ptr<CancelFlag> m_cancel;
    quint64 m_scan = 0;
};

} // namespace kestrove
