#pragma once

#include "FileOps/OperationRecord.h"
#include "Pdf/PdfTools.h"
#include "Support/Commands.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

class QAction;
class QThreadPool;
class QWidget;

namespace kestrove {

class FileItem;
class FolderViewController;
class OperationCenter;
class PaneAlert;
class TrashCan;

// The one road from a list of PDFs to the PDF engine: combine, split,
// rotate, compress and make searchable in the background, each run recorded
// as one undoable operation and its failures reported together; the
// password prompt for protected PDFs; and the "PDF" menu's commands, which
// read the active pane's selection, ask through their sheets and call these.
// One shared instance; main thread only unless a member says otherwise.
class PdfActions : public QObject, public CommandResponder {
    Q_OBJECT
public:
    using Failure = OperationRecord::Failure;
    // Adds steps to the record while it works; returns what failed. It asks
    // `stopped` before each file and leaves the rest once it answers true.
    using Job = std::function<QList<Failure>(OperationRecord& record, const std::function<bool()>& stopped)>;

    // One compressed candidate, its copy still under its temporary name
    // beside the original (removed when the last copy of the candidate goes).
    struct Squeezed {
        QUrl original;
        PdfTools::Written scratch;
        PdfTools::Sizes sizes;
        bool isSmaller() const { return sizes.isSmaller(); }
    };

    // The files a command works on, in the pane's order: the PDFs, and the
    // PDFs and pictures together.
    struct Chosen {
        QList<QUrl> pdfs;
        QList<QUrl> all;
    };

    // The menu's command identifiers.
    static constexpr const char* editPagesCommand = "editPagesSelection:";
    static constexpr const char* combineCommand = "combineSelection:";
    static constexpr const char* splitCommand = "splitSelection:";
    static constexpr const char* compressCommand = "compressPDFSelection:";
    static constexpr const char* searchableCommand = "searchableSelection:";
    static constexpr const char* rotateCommand = "rotateSelection:"; // the turn in degrees as the item's data

    static PdfActions& shared();

    // When set, the pane whose selection the menu reads, whose window the
    // sheets attach to and in which new files are selected.
    QPointer<FolderViewController> hostForTesting;
    FolderViewController* hostPane() const;
    QWidget* hostWindow() const;

    // --- Operations ---
    void combine(const QList<QUrl>& urls, const QString& name);
    void split(const QList<QUrl>& pdfs, const PdfTools::SplitMode& mode);
    void rotate(const QList<QUrl>& pdfs, int degrees);
    // Puts measured candidates in place of their originals or beside them.
    void keep(const QList<Squeezed>& made, bool replace);
    // Any thread: keep's work for one candidate, adding to `record`; its
    // copy is gone afterwards, whatever happened. The failure, if any.
    static std::optional<Failure> place(Squeezed& candidate, bool replace, OperationRecord& record,
                                        const TrashCan& trash);
    // Any thread: compresses each PDF into a temporary file beside it and measures it.
    static std::pair<QList<Squeezed>, QList<Failure>> squeeze(const QList<QUrl>& pdfs,
                                                              PdfTools::Compression level);
    void makeSearchable(const QList<QUrl>& pdfs);

    // Asks for the password of every protected PDF that has none stored yet,
    // reading the files on a worker; `then` gets true on the main thread once
    // each can be opened, false when the user cancelled. The window is not
    // used: the prompt is application-modal.
    static void unlock(const QList<QUrl>& urls, QWidget* window, std::function<void(bool)> then);
    // The password prompt for the file `name` ("That password doesn't open …"
    // when `again`); none when cancelled.
    static std::optional<QString> askPassword(const QString& name, bool again);
    // Shows an alert as a sheet on the window (application-modal without
    // one) and hands the answer over on the main thread; the alert lives
    // until then.
    static void present(std::shared_ptr<PaneAlert> alert, QWidget* window, std::function<void(int)> then);

    // The progress line of a searchable run: file `index` of `count`, page
    // `page` of `total`.
    static QString readingText(const QString& name, int index, int count, int page, int total);
    static double readingFraction(int index, int count, int page, int total);

    // --- The menu ---
    Chosen chosen() const;
    // The PDFs and pictures among selected URLs (folders never count).
    static Chosen choose(const QList<QUrl>& selected);
    // Whether the items hold a PDF file.
    static bool applies(const QList<FileItem>& items);
    // Whether a command of the menu (or the menu itself, for an empty
    // command) can run on the current selection.
    bool validateCommand(const QString& command) const;

    void editPagesSelection();
    void combineSelection();
    void splitSelection();
    void compressSelection();
    void rotateSelection(int degrees);
    void searchableSelection();

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // --- Seams for tests ---
    // The operation centre and the Trash in use (the shared ones unless set).
    static inline OperationCenter* centerOverride = nullptr;
    static inline const TrashCan* trashOverride = nullptr;
    static OperationCenter& center();
    static const TrashCan& trash();
    // The text shown for an error of any kind.
    static QString describe(const std::exception& error);
    static QString runTitle(const QString& verb, const QList<QUrl>& pdfs);
    // Jobs started and not yet finished on the main thread.
    int running() const { return m_running; }

Q_SIGNALS:
    // After a run's record and failures have gone to the operation centre.
    void finished(const kestrove::OperationRecordPtr& record, const QList<kestrove::OperationRecord::Failure>& failures);

private:
    PdfActions();
    // Runs a job through the operation centre: a progress row titled
    // `title` after half a second, with a Stop; its record and failures
    // go to the centre.
    void run(const QString& title, const QList<QUrl>& items, Job job);
    // Selects what a run made and announces it.
    void ended(const OperationRecordPtr& record, const QList<Failure>& failures);
    void finish(const OperationRecordPtr& record, const QList<Failure>& failures);
    int m_running = 0;
};

} // namespace kestrove
