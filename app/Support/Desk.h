#pragma once

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace kestrove {

// What the application asks of the desktop on the person's behalf: the beep,
// the platform's file and folder chooser, opening a file in the application
// the desktop picks for it, and dragging files out of a widget. The desktop's own desk is in use
// unless a test puts one of its own in place with `Desk::Use`. Main thread only.
class Desk {
public:
    struct FileQuestion {
        // `fileOrFolder`: one existing file, or a folder chosen with the accept button.
        // `folders`: one or more folders at once (the toolkit's own dialog, which allows it).
        enum class Pick : uint8_t { file, files, folder, folders, fileOrFolder };
        QWidget* parent = nullptr;
        QString title;
        // The path of the folder the dialog opens in (see `openableFolder`);
        // empty leaves it to the dialog.
        QByteArray startFolder;
        Pick pick = Pick::files;
        QString acceptLabel; // empty: the dialog's own
        bool showHidden = false;
        // Whether the dialog offers New Folder (off: nothing can be made,
        // renamed or deleted in it).
        bool newFolders = true;
        // Only files of these name filters can be chosen ("Pictures (*.png *.jpg)"); empty: any file.
        QStringList nameFilters;
        // Modal to the parent's window only (to the application without a
        // parent); otherwise modal to the whole application.
        bool windowModal = false;
    };

    // The folder the chooser opens for a start folder. The toolkit's dialogs
    // take folders as text and make bytes of it again as UTF-8, so a path
    // that isn't valid UTF-8 would open somewhere else: its nearest parent
    // whose path is valid UTF-8 opens instead (a valid path stays as it is;
    // empty, or a relative path with no such parent, gives empty).
    static QByteArray openableFolder(const QByteArray& folder);

    struct SaveQuestion {
        QWidget* parent = nullptr;
        QString title;
        QUrl proposed; // the file's proposed place and name
        // The kinds of file offered ("Zip archives (*.zip)"); empty: any.
        QStringList nameFilters;
    };

    virtual ~Desk() = default;
    // The desk in use.
    static Desk& shared();

    // Puts a desk in place of the one in use while it lives.
    class Use {
    public:
        explicit Use(Desk& desk);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Desk* m_previous;
    };

    // Starts the desktop's application for a file or link: the one road every
    // part takes to it. A part above sets the one in use once at start (it
    // refuses a target that could be read as an option and hands the program
    // what lets its window come to the front); without one nothing is opened.
    class Opener {
    public:
        virtual ~Opener() = default;
        virtual void open(const QUrl& url) = 0;
    };
    static void setOpener(Opener* opener);
    static Opener* opener();

    virtual void beep();
    // The chosen files or folders (as the dialog gives them; several folders
    // from the names it gives, byte for byte); empty when cancelled.
    virtual QList<QUrl> choose(const FileQuestion& question);
    // Where a new file is to be saved (the platform's save dialog, which
    // asks before a file is replaced); an empty URL when cancelled.
    virtual QUrl chooseSave(const SaveQuestion& question);
    // Opens the file in the desktop's application for it, through the opener.
    virtual void open(const QUrl& url);
    // Opens a link of another kind ("geo:", …) in the desktop's application
    // for it, through the opener (no shell).
    virtual void openLink(const QUrl& link);
    // Drags the files from `source` (copied, or linked where the target
    // chooses), until the drop or its cancel.
    virtual void drag(QWidget* source, const QList<QUrl>& urls, const QPixmap& picture);
};

} // namespace kestrove
