#pragma once

#include <QLineEdit>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class QMenu;

namespace kestrove {

// The scopes of a pane search: filter the listing, search the folder and
// below, search this computer, or ask in plain English. The raw values are
// the menu tags; any other number counts as `filter`.
enum class SearchScope : uint8_t { filter = 0, folder = 1, mac = 2, ask = 3 };
inline constexpr std::array<SearchScope, 4> allSearchScopes = {SearchScope::filter, SearchScope::folder,
                                                               SearchScope::mac, SearchScope::ask};
SearchScope searchScopeFromTag(int tag);
QString searchScopePopUpTitle(SearchScope scope);
QString searchScopeMenuTitle(SearchScope scope);
QString searchScopePlaceholder(SearchScope scope);

// The header's filter and search field. It reports the editing commands it
// is asked for; the header decides what they do.
class FilterField : public QLineEdit {
    Q_OBJECT
public:
    enum class Command : uint8_t { insertNewline, moveDown, cancelOperation };

    explicit FilterField(QWidget* parent = nullptr);

    // Answers true for a command it handled; false lets the field edit as usual.
    std::function<bool(Command)> onCommand;
    // The field was emptied with its clear button.
    std::function<void()> onEndSearching;

    // The search menu inside the field (scope items, then a hint).
    QMenu* searchMenu() const { return m_menu; }
    void showSearchMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QMenu* m_menu = nullptr;
};

} // namespace kestrove
