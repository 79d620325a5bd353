#pragma once

#include "Design/CompletingField.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderSearch.h"
#include "Design/KindChips.h"
#include "Design/Theme.h"
#include "Support/Preferences.h"

#include <QTimer>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QHBoxLayout;
class QMenu;
class QTimer;

namespace kestrove {

// The bar across the top of a folder pane: the folder's title and a status
// line, the customisable button row (view switches, folder buttons, New,
// Inspector and optional command buttons), the kind chips, and the pane's
// navigation bar (back and forward, breadcrumbs, scope pop-up, filter field),
// which the window shows in its toolbar for the active pane. The header holds
// no folder state: every user action calls one of its callbacks, which the
// pane sets once; the pane pushes state back through the operations below.
// Buttons fold away as the pane narrows (regular, compact, tight).
class HeaderView : public QWidget {
    Q_OBJECT
public:
    enum class LayoutMode : uint8_t { regular, compact, tight };

    // The mime type of a pane dragged by its title; the data is `paneID`.
    static inline const QString paneType = QStringLiteral("app.kestrove.pane");

    using KindCount = std::pair<Theme::Category, qint64>;

    explicit HeaderView(QWidget* parent = nullptr);
    ~HeaderView() override;

    // Callbacks, set once by the pane; an unset one makes its action do nothing.
    std::function<void(const QUrl&)> onNavigate;
    // Files dropped on a breadcrumb: the URLs, the crumb's folder, the operation; answers whether it was
    // taken.
    std::function<bool(const QList<QUrl>&, const QUrl&, Qt::DropAction)> onDrop;
    // How a drag would be dropped on a breadcrumb's folder (the drag rules);
    // unset: the breadcrumbs take no drops.
    std::function<Qt::DropAction(const QMimeData*, Qt::DropActions allowed, Qt::KeyboardModifiers, const QUrl& folder)>
        dropOperation;
    std::function<void()> onBack;
    std::function<void()> onForward;
    std::function<void(const QString&)> onFilter;
    std::function<void(const QString&, SearchScope)> onSearch;
    // The filter or the location field was left with Esc (or the filter with
    // Return): the keys go back to the files.
    std::function<void()> onFilterDone;
    // Return in the filter scope: answers true when it did something with the
    // text; otherwise `onFilterDone` runs as for any other scope.
    std::function<bool(const QString&)> onFilterReturn;
    // The user chose a scope with the pop-up or the field's menu.
    std::function<void(SearchScope)> onScopeChosen;
    std::function<void(ViewMode)> onViewMode;
    std::function<void()> onToggleInspector;
    // The New menu, asked for each time it opens; the header takes the menu over.
    std::function<QMenu*()> newItemMenu;
    std::function<void(CardSize)> onCardSize;
    std::function<void(std::optional<Theme::Category>)> onKind;
    // An optional command button was clicked: its command ("moveToTrash:" …).
    std::function<void(const QString&)> performAction;
    // Whether the pane can carry out a command button's command now; a
    // button whose command can't act is disabled. None: every one is enabled.
    std::function<bool(const QString&)> canPerform;
    std::function<void()> onCustomise;
    // The pane's identifier, set by the window; carried when the pane is dragged.
    QString paneID;

    // Operations of the pane.
    void setViewMode(ViewMode mode);
    void setScope(SearchScope scope);
    SearchScope scope() const { return m_scope; }
    // Searches the field's text in the current scope at once (a search
    // waiting for typing to pause is dropped); nothing in the filter scope.
    void searchNow();
    // Empties the field without reporting it (a search waiting for typing
    // to pause is dropped) and shows `scope`.
    void leaveSearch(SearchScope scope);
    void setSpectrum(const QList<KindCount>& parts, std::optional<Theme::Category> active);
    // After every change of location, listing or search: title, status line,
    // back and forward, breadcrumbs (none for an empty URL: a search that
    // stands in no folder).
    void showLocation(const QString& title, const QString& subtitle, const QUrl& url, bool canGoBack,
                      bool canGoForward);
    // The breadcrumbs turn into a field in their place holding `text`, all
    // selected, with the focus (Tab completes folder names, "~" is the home
    // folder, relative paths start at `base`). Return hands the trimmed text
    // to `done`; Return on an empty field, Esc or leaving the field gives the
    // crumbs back.
    void editLocation(const QString& text, const std::optional<QUrl>& base,
                      std::function<void(const QString&)> done);
    void endEditingLocation();
    bool isEditingLocation() const;
    // A page covers the pane: crumbs hidden, back closes the page, forward off.
    void showPage();
    void hidePage(bool canGoBack, bool canGoForward);
    void setInspectorShown(bool shown);
    // The status line (counts, selection, free space).
    void setStatus(const QString& text);
    // A message in the status line for a few seconds; status lines set
    // meanwhile show once it has been read.
    void showMessage(const QString& text);
    // Ends a message at once, when the user has moved on: the status line
    // set meanwhile shows.
    void dismissMessage();
    static inline int messageMs = 5000;

    // The icon-button factory of every header: 28 x 28, the symbol at 13 points.
    static HoverButton* iconButton(const QString& symbol, const QString& help, QWidget* parent = nullptr);

    // Readable parts.
    QWidget* navBar() const { return m_navBar; }
    FilterField* filter() const { return m_filter; }
    QComboBox* scopeButton() const { return m_scopeButton; }
    SpectrumBar* spectrum() const { return m_spectrum; }
    QHBoxLayout* extras() const { return m_extrasRow; }
    QWidget* extrasView() const { return m_extras; }
    LayoutMode layoutMode() const { return m_layoutMode; }
    int hiddenChipCount() const { return m_hiddenChipCount; }
    ViewMode mode() const { return m_mode; }
    bool inspectorShown() const { return m_inspectorShown; }

    // Parts the pane's tests and the self-check look at.
    HoverButton* backButton() const { return m_back; }
    HoverButton* forwardButton() const { return m_forward; }
    QWidget* crumbs() const { return m_crumbs; }
    CompletingField* locationField() const { return m_location; }
    ElidedLabel* titleLabel() const { return m_title; }
    ElidedLabel* subtitleLabel() const { return m_subtitle; }
    PillSwitch* modes() const { return m_modes; }
    PillSwitch* sizes() const { return m_sizes; }
    MenuPillButton* viewMenuButton() const { return m_viewMenuButton; }
    HoverButton* newButton() const { return m_newButton; }
    HoverButton* inspectorButton() const { return m_inspectorButton; }
    QWidget* actions() const { return m_actions; }
    const QList<HoverButton*>& optionalButtons() const { return m_optionalButtons; }
    // Enables each command button whose command can act now (after the
    // selection or the folder changed).
    void updateCommandButtons();
    QWidget* chips() const { return m_chips; }

    // The menus, built afresh each time they open.
    QMenu* makeViewMenu();
    QMenu* makeKindMenu();
    QMenu* makeContextMenu();
    QMenu* makeCrumbMenu(const QList<QUrl>& folders);

    // The layout mode for a width: regular from 640 points for the icon and
    // mosaic views (they also show the card sizes) and from 530 for the
    // others, compact from 300, tight below.
    static LayoutMode layoutModeFor(double width, ViewMode mode);
    // The chips' order: as given, with the active kind moved to the front.
    static QList<KindCount> chipOrder(const QList<KindCount>& parts, std::optional<Theme::Category> active);
    // The view-mode switch's order: list, columns, icons, mosaic, gallery, size map.
    static ViewMode modeAt(int position);
    static int positionOf(ViewMode mode);
    static QString modeSymbol(ViewMode mode);
    static QString modeName(ViewMode mode);
    // The part of the title block (in the title's parent's coordinates) where
    // a press can start a pane drag: the title grown by 8 points left and
    // right and 6 at top and bottom.
    static QRect dragArea(const QRect& titleGeometry);
    // The drag picture's size for a title of this width: at most 240 x 34.
    static QSize dragImageSize(int titleWidth);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adapt();
    void rebuildActions();
    void rebuildChips();
    void rebuildCrumbs(const QUrl& url);
    void filterChanged();
    bool fieldCommand(FilterField::Command command);
    void endSearching();
    void applyScope(SearchScope scope);
    void selectCardSize();
    void popUp(QMenu* menu, QWidget* below);
    void startPaneDrag(const QPoint& at);
    void setHidden(QWidget* widget, bool hidden);

    QPointer<QWidget> m_navBar;
    HoverButton* m_back = nullptr;
    HoverButton* m_forward = nullptr;
    QWidget* m_crumbs = nullptr;
    QHBoxLayout* m_crumbsRow = nullptr;
    CompletingField* m_location = nullptr;
    QWidget* m_crumbsSpace = nullptr;
    std::function<void(const QString&)> m_locationDone;
    bool m_placeless = false; // shows no folder: no crumbs
    bool m_pageShown = false;
    // What the crumbs were built from: the folders shown and hidden, their
    // titles and styles, and the scale the separators were drawn for.
    struct CrumbsShown {
        QList<std::optional<QUrl>> crumbs;
        QList<QUrl> hidden;
        QStringList titles;
        QStringList styles;
        qreal ratio = 0;
        bool operator==(const CrumbsShown&) const = default;
    };
    std::optional<CrumbsShown> m_crumbsShown;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_subtitle = nullptr;
    QTimer* m_messageTimer = nullptr; // runs while a message holds the status line
    std::optional<QString> m_heldStatus;
    QWidget* m_titleBlock = nullptr;
    FilterField* m_filter = nullptr;
    QComboBox* m_scopeButton = nullptr;
    PillSwitch* m_modes = nullptr;
    PillSwitch* m_sizes = nullptr;
    QWidget* m_chips = nullptr;
    QHBoxLayout* m_chipsRow = nullptr;
    SpectrumBar* m_spectrum = nullptr;
    HoverButton* m_newButton = nullptr;
    QWidget* m_extras = nullptr;
    QHBoxLayout* m_extrasRow = nullptr;
    HoverButton* m_inspectorButton = nullptr;
    QWidget* m_actions = nullptr;
    QHBoxLayout* m_actionsRow = nullptr;
    QList<HoverButton*> m_optionalButtons;
    MenuPillButton* m_viewMenuButton = nullptr;

    SearchScope m_scope = SearchScope::filter;
    LayoutMode m_layoutMode = LayoutMode::regular;
    int m_hiddenChipCount = 0;
    ViewMode m_mode = ViewMode::list;
    bool m_inspectorShown = false;
    QList<KindCount> m_parts;
    std::optional<Theme::Category> m_activeKind;
    double m_chipsBuiltFor = -1;
    double m_adaptedFor = -1;
    std::optional<QPoint> m_dragStart;
    QTimer* m_searchDebounce = nullptr;
    QString m_pendingText;
    SearchScope m_pendingScope = SearchScope::filter;
    quint64 m_cardSizeObserver = 0;
};

} // namespace kestrove
