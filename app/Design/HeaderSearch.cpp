/*
 * Builds the pane header's search field and decides what typing, keys and scope changes lead to.
 * The field turns keys into commands and hands them over through onCommand; the header answers by
 * calling its own callbacks for filtering, searching or leaving the field. Filtering follows each
 * edit, folder and computer searches wait for the m_searchDebounce timer, and plain-English
 * questions wait for Return. The header's constructor creates the timer, the field and the scope
 * pop-up, which must exist before the header methods here run.
 */
#include "Design/HeaderSearch.h"

#include "Design/HeaderView.h"
#include "Design/Symbols.h"
#include "Support/Preferences.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace kestrove {

namespace {

struct ScopeInfo {
    const char* popUp;
    const char* menu;
    const char* placeholder;
};

// The rows must stay in the order of the SearchScope numbers, because the value is used as the
// index without a check.
const ScopeInfo& info(SearchScope scope) {
    static const ScopeInfo table[] = {
        {QT_TRANSLATE_NOOP("Kestrove", "Filter"), "Filter This Folder", "Filter this folder"},
        {QT_TRANSLATE_NOOP("Kestrove", "This Folder"), "Search This Folder", "Search this folder and below"},
        {QT_TRANSLATE_NOOP("Kestrove", "This Computer"), "Search This Computer", "Search this Computer"},
        {QT_TRANSLATE_NOOP("Kestrove", "Ask"), "Ask (plain English)", "Ask in plain English"},
    };
    return table[size_t(scope)];
}

} // namespace

// Keeps numbers from menus and pop-ups within the table: 2 gives mac, while -1 or 7 gives filter.
SearchScope searchScopeFromTag(int tag) {
    if (tag < 0 || tag > 3) return SearchScope::filter;
    return SearchScope(tag);
}

QString searchScopePopUpTitle(SearchScope scope) {
    return L(info(scope).popUp);
}

QString searchScopeMenuTitle(SearchScope scope) {
    return QString::fromUtf8(info(scope).menu);
}

QString searchScopePlaceholder(SearchScope scope) {
    return QString::fromUtf8(info(scope).placeholder);
}

// FilterField

FilterField::FilterField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("filter"));
    setPlaceholderText(L("Filter this folder"));
    setClearButtonEnabled(true);
    setFixedWidth(240);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("searchMenu"));
    for (SearchScope scope : allSearchScopes) {
        QAction* action = m_menu->addAction(searchScopeMenuTitle(scope));
        action->setCheckable(true);
        // The number marks a scope entry. The separator and the hint carry no data, which is how
        // the header tells them apart.
        action->setData(int(scope));
    }
    m_menu->addSeparator();
    m_menu->addAction(L("Try: “pdfs last week over 5 mb”"))->setEnabled(false);
    QAction* open = addAction(Symbols::icon(QStringLiteral("magnifyingglass")), QLineEdit::LeadingPosition);
    open->setToolTip(L("Search options"));
    connect(open, &QAction::triggered, this, &FilterField::showSearchMenu);
    // The field's buttons are named for assistive technology by what they do.
    QAction* clearAction = findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
    for (QToolButton* button : findChildren<QToolButton*>()) {
        if (button->defaultAction() == open)
            button->setAccessibleName(L("Search Options"));
        else if (clearAction && button->defaultAction() == clearAction)
            button->setAccessibleName(L("Clear"));
    }
    setAccessibleName(placeholderText());
    // The clear button empties the field and ends the search.
    if (auto* clear = findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        // After the field has emptied itself (and reported the edit).
        connect(clear, &QAction::triggered, this, [this] {
            // With this as the context, the queued call is dropped if the field is destroyed
            // before it runs.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (onEndSearching) onEndSearching();
                },
                Qt::QueuedConnection);
        });
}

void FilterField::showSearchMenu() {
    m_menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

void FilterField::keyPressEvent(QKeyEvent* event) {
    std::optional<Command> command;
    // Enter on the number pad arrives with KeypadModifier. With other modifiers, as in
    // Shift+Return, no command is formed and QLineEdit gets the key.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            command = Command::insertNewline;
            break;
        case Qt::Key_Down:
            command = Command::moveDown;
            break;
        case Qt::Key_Escape:
            command = Command::cancelOperation;
            break;
        default:
            break;
        }
    }
    if (command && onCommand && onCommand(*command)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// The header's side of the field.

void HeaderView::applyScope(SearchScope scope) {
    // Brings the field, pop-up and check marks in line without starting a filter or search.
    // setCurrentIndex does not emit activated, nor setChecked triggered, so the handlers for the
    // user's choices do not run again.
    m_scope = scope;
    m_filter->setPlaceholderText(searchScopePlaceholder(scope));
    m_filter->setAccessibleName(searchScopePlaceholder(scope));
    m_scopeButton->setCurrentIndex(int(scope));
    for (QAction* action : m_filter->searchMenu()->actions())
        if (action->data().isValid()) action->setChecked(action->data().toInt() == int(scope));
}

void HeaderView::setScope(SearchScope scope) {
    applyScope(scope);
    // Text already typed carries over: filter applies it at once, folder and mac after the delay,
    // ask not before Return.
    if (!m_filter->text().isEmpty()) filterChanged();
}

void HeaderView::leaveSearch(SearchScope scope) {
    // Stopped first so that a waiting search cannot fire after leaving. clear() does not emit
    // textEdited, so the emptied field is not reported.
    m_searchDebounce->stop();
    m_filter->clear();
    applyScope(scope);
}

void HeaderView::searchNow() {
    m_searchDebounce->stop();
    if (m_scope != SearchScope::filter && onSearch) onSearch(m_filter->text(), m_scope);
}

// Each edit first cancels the waiting search. With the 350 ms interval, typing "pdf" at 100 ms a
// letter gives one search, 350 ms after the "f".
void HeaderView::filterChanged() {
    m_searchDebounce->stop();
    const QString text = m_filter->text();
    switch (m_scope) {
    case SearchScope::ask:
        return; // asking runs on Return
    case SearchScope::filter:
        if (onFilter) onFilter(text);
        return;
    case SearchScope::folder:
    case SearchScope::mac:
        // Only a text that stays unchanged for a moment is searched.
        m_pendingText = text;
        // The scope is kept with the text, so the timer sends the pair as it stood at the edit.
        m_pendingScope = m_scope;
        m_searchDebounce->start();
        return;
    }
}

bool HeaderView::fieldCommand(FilterField::Command command) {
    switch (command) {
    case FilterField::Command::insertNewline:
        if (m_scope == SearchScope::ask) {
            if (onSearch) onSearch(m_filter->text(), SearchScope::ask);
            return true;
        }
        // A true answer from onFilterReturn claims the key, and onFilterDone is then not called.
        if (m_scope == SearchScope::filter && onFilterReturn && onFilterReturn(m_filter->text())) return true;
        if (onFilterDone) onFilterDone();
        return true;
    case FilterField::Command::moveDown:
        if (onFilterDone) onFilterDone();
        return true;
    case FilterField::Command::cancelOperation:
        m_searchDebounce->stop();
        m_filter->clear();
        endSearching();
        return true;
    }
    return false;
}

// Reports an empty text to whichever callback serves the current scope, then hands over with
// onFilterDone. The scope itself stays as it is.
void HeaderView::endSearching() {
    m_searchDebounce->stop();
    if (m_scope == SearchScope::filter) {
        if (onFilter) onFilter(QString());
    } else if (onSearch) {
        onSearch(QString(), m_scope);
    }
    if (onFilterDone) onFilterDone();
}

} // namespace kestrove
