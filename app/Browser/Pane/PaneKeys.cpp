// The keys typed in a pane's file view: the keyboard profile's actions, and
// the names typed in the views that don't select by typed names themselves.

#include "Browser/IconView/IconViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneCommandSet.h"
#include "FileCore/NameKey.h"
#include "Support/Commands.h"
#include "Support/KeyboardProfile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace kestrove {

namespace {

// Seconds on the type-ahead's clock.
double seconds() {
    return PaneServices::application().monotonicSeconds();
}

// The name typed so far in the gallery and the size map, which select by
// typed names through their pane. Only the focused view is typed into: one
// name for the whole application, started afresh in another pane or after
// a pause.
struct TypedName {
    QPointer<FolderViewController> pane;
    IconViewController::TypeAhead typed;
};

TypedName& typedName(FolderViewController* pane) {
    static TypedName name;
    const bool stale = name.typed.time && seconds() - *name.typed.time > IconViewController::typeAheadTimeout;
    if (name.pane != pane || stale) name = {pane, {}};
    return name;
}

bool selectsByTypedName(ViewMode mode) {
    return mode == ViewMode::gallery || mode == ViewMode::sizeMap;
}

} // namespace

bool FolderViewController::handleKey(QKeyEvent* event) {
    using Action = KeyboardProfiles::Action;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (const auto action = KeyboardProfiles::action(KeyboardProfiles::current(), event->key(), modifiers)) {
        switch (*action) {
        case Action::open:
            open(selectedItems(), false);
            break;
        case Action::rename:
            m_commands->renameSelection();
            break;
        case Action::back:
            goBack();
            break;
        case Action::up:
            goUp();
            break;
        // The file commands and the window's pane cycling answer through the router.
        case Action::trash:
            Commands::shared().perform(QStringLiteral("moveToTrash:"));
            break;
        case Action::deleteImmediately:
            Commands::shared().perform(QStringLiteral("deleteImmediately:"));
            break;
        case Action::nextPane:
            Commands::shared().perform(QStringLiteral("focusNextPane:"));
            break;
        case Action::copyToOtherPane:
            Commands::shared().perform(QStringLiteral("copyToOtherPane:"));
            break;
        case Action::moveToOtherPane:
            Commands::shared().perform(QStringLiteral("moveToOtherPane:"));
            break;
        }
        return true;
    }
    // Escape drops the selection, as in the desktop's file managers.
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier &&
        KeyboardProfiles::current() == KeyboardProfile::desktop && !selectedURLs().isEmpty()) {
        clearSelection();
        return true;
    }
    // Then it ends a search the field ran, as Escape in the field does.
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier && endFieldSearch()) return true;
    if (event->key() == Qt::Key_Up && modifiers == Qt::ControlModifier) {
        goUp();
        return true;
    }
    if (event->key() == Qt::Key_Down && modifiers == Qt::ControlModifier) {
        open(selectedItems(), false);
        return true;
    }
    // The list, column, icon and mosaic views select by typed names
    // themselves; in the others the pane does. A space inside a typed name is part of it.
    TypedName* name = selectsByTypedName(m_viewMode) ? &typedName(this) : nullptr;
    // A space goes on with a name being typed where some name goes on with
    // it; otherwise it opens Quick Look.
    const bool typing =
        name ? name->typed.isTyping(seconds()) &&
                   m_model->firstRowStartingWith(NameKey::fold(name->typed.buffer + u' ')).has_value()
             : m_fileView && m_fileView->typesSpace();
    if (event->key() == Qt::Key_Space && modifiers == Qt::NoModifier && !typing) {
        // The gallery shows and hides its own Quick Look.
        if (m_viewMode == ViewMode::gallery) return false;
        if (m_services.quickLook) {
            m_services.quickLook->quickLook(this);
            return true;
        }
    }
    if (!name || IconViewController::keyAction(event->key(), modifiers, event->text(), typing) !=
                     IconViewController::KeyAction::type)
        return false;
    const QString folded = name->typed.type(event->text(), seconds());
    if (const std::optional<int> found = m_model->firstRowStartingWith(folded))
        select({m_model->item(*found).url()}, true);
    return true;
}

bool FolderViewController::focusNextPrevChild(bool next) {
    // A name being edited in the view takes its own Tab before this is asked.
    QWidget* focused = QApplication::focusWidget();
    QWidget* view = m_fileView ? m_fileView->view() : nullptr;
    if (next && view && focused && (focused == view || view->isAncestorOf(focused))) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, QApplication::keyboardModifiers());
        if (handleKey(&tab)) return true;
    }
    return QWidget::focusNextPrevChild(next);
}

} // namespace kestrove
