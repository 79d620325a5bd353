#pragma once

#include "Support/Commands.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>

namespace kestrove {

class FolderViewController;

// The menu commands that open the tool pages of this group or run a small
// tool at once: "runPlainCommand:" (Tools › Do Something…), and on the active
// pane "fixPhotoDates:" and "copyTextFromImages:". Answers as the
// application's responder, so the pane commands act on the active pane.
class ToolActions : public CommandResponder {
public:
    static ToolActions& shared();

    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // Asks for a plain command and previews it.
    void runPlainCommand();
    // Opens Fix Photo Dates on the pane's photo-tool folder.
    void fixPhotoDates(FolderViewController* pane);
    // Reads the text in the selected pictures and PDFs onto the clipboard.
    void copyTextFromImages(FolderViewController* pane);

    // The selected files of the pane whose text can be read: its pictures and PDFs.
    static QList<QUrl> readableFiles(FolderViewController* pane);
    // The one selected folder, else the pane's folder.
    static QUrl photoToolFolder(FolderViewController* pane);
    // The clipboard text of the files read, each (name, trimmed text).
    static QString joinedText(const QList<QPair<QString, QString>>& pieces);
    static int wordCount(const QString& text);

    // How a file's text is read (on a worker); picture recognition unless replaced.
    std::function<QString(const QUrl&)> reader;
    int beepCount() const { return m_beeps; }
    // Readings still running.
    int pendingReads() const { return m_reads; }

private:
    ToolActions();
    void beep();
    int m_beeps = 0;
    int m_reads = 0;
};

} // namespace kestrove
