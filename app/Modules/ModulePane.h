#pragma once

#include "Modules/ModuleContent.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QComboBox;
class QHBoxLayout;
class QLabel;

namespace kestrove {

class BrowserWindowController;
class ElidedLabel;
class HoverButton;
class PaneCard;

// The header bar of a module pane: the kind's tile, a pop-up that switches
// the pane to another kind, the module's subtitle, its accessories and a
// close button.
class ModuleHeader : public QWidget {
    Q_OBJECT
public:
    explicit ModuleHeader(QWidget* parent = nullptr);

    std::function<void(ModuleKind)> onKind;
    std::function<void()> onClose;

    void set(ModuleKind kind, const QList<QWidget*>& accessories);
    void setSubtitle(const QString& text);

    QLabel* icon() const { return m_icon; }
    QComboBox* name() const { return m_name; }
    ElidedLabel* subtitle() const { return m_subtitle; }
    QHBoxLayout* extras() const { return m_extras; }
    HoverButton* closeButton() const { return m_close; }

    void kindChosen();
    void closeClicked();

private:
    QLabel* m_icon = nullptr;
    QComboBox* m_name = nullptr;
    ElidedLabel* m_subtitle = nullptr;
    QHBoxLayout* m_extras = nullptr;
    HoverButton* m_close = nullptr;
};

// A module pane: the same card as a folder pane, with a module header and
// one module below it that works on the window's active folder pane. It is
// refreshed when that pane navigates or changes its selection, and when the
// window shows it another pane. Main thread only.
class ModulePane : public ModulePaneController {
    Q_OBJECT
public:
    explicit ModulePane(ModuleKind kind, QWidget* parent = nullptr);
    ~ModulePane() override;

    // A module pane of a window: its source is the window's active pane and
    // its close button closes it through the window.
    static ModulePane* make(ModuleKind kind, BrowserWindowController* window);
    // Installs `make` as the windows' module maker.
    static void install();

    // ModulePaneController.
    ModuleKind kind() const override { return m_kind; }
    void paneWillClose() override;
    void focusContent() override;
    void showSource(FolderViewController* pane) override;
    void setCardActive(bool active) override;

    // Switches the pane to another kind in place (the same kind: nothing).
    void setKind(ModuleKind kind);
    // Shows the source pane's context in the content and the header's subtitle.
    void refresh();
    // The keyboard focus is inside this pane.
    bool isFocused() const;

    // Where the module finds its folder pane; without it, the pane last shown.
    std::function<FolderViewController*()> source;
    std::function<void()> onClose;

    ModuleContent* content() const { return m_content; }
    ModuleHeader* header() const { return m_header; }
    PaneCard* card() const { return m_card; }
    QWidget* holder() const { return m_holder; }

    // The content view of a kind.
    static ModuleContent* makeContent(ModuleKind kind);

private:
    void install(ModuleKind kind);
    FolderViewController* currentSource() const;
    void observe();
    void dropObservers();

    ModuleKind m_kind;
    PaneCard* m_card = nullptr;
    ModuleHeader* m_header = nullptr;
    QWidget* m_holder = nullptr;
    ModuleContent* m_content = nullptr;
    QPointer<FolderViewController> m_shown;
    QList<quint64> m_observers;
    bool m_closed = false;
};

} // namespace kestrove
