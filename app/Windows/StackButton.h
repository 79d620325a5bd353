#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kestrove {

class BrowserWindowController;
class FileStackCenter;
class FolderViewController;

// The list of the stacked items in a popup: every item with its icon, name
// and folder and a button that takes it off, "Clear", and "Move Here" and
// "Paste Here" into the window's active pane.
class StackList : public QFrame {
    Q_OBJECT
public:
    using Target = std::function<FolderViewController*()>;
    StackList(FileStackCenter& center, Target target, std::function<void()> done, QWidget* parent = nullptr);

    void rebuild();
    // "~/Documents" for a folder inside the home folder.
    static QString folderLine(const QUrl& item, const QByteArray& home);
    // min(290, a row's height × max(1, count)), a row at least 41 high.
    static int listHeight(qsizetype count, int rowHeight = 41);
    // The title of the pane's folder, or "this folder" without a pane.
    static QString destinationTitle(FolderViewController* pane);

protected:
    // Return and Enter press "Paste Here".
    void keyPressEvent(QKeyEvent* event) override;

private:
    FileStackCenter& m_center;
    Target m_target;
    std::function<void()> m_done;
    QPushButton* m_pasteHere = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_footer = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QScrollArea* m_scroll = nullptr;
};

// The floating capsule at the bottom right of a window's pane area: "3 in
// Stack"; a click opens the stack list. Hidden while the stack is empty.
class StackButtonHost : public QWidget {
    Q_OBJECT
public:
    StackButtonHost(FileStackCenter& center, StackList::Target target, QWidget* container);

    // Makes sure the window's pane area carries exactly one button, on top.
    static void install(BrowserWindowController* window, FileStackCenter& center);

    QToolButton* button() const { return m_button; }
    StackList* list() const { return m_list; }
    void toggleList();
    // "3 in Stack".
    static QString label(qsizetype count);
    // "The File Stack: <summary>. Click to see it, paste it or move it here."
    static QString help(const QString& summary);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void place();

    FileStackCenter& m_center;
    StackList::Target m_target;
    QToolButton* m_button = nullptr;
    QPointer<StackList> m_list;
};

} // namespace kestrove
