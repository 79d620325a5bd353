#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;

namespace kestrove {

class FolderViewController;

// The settings: a page shown over a browser pane like the tool pages, under
// the tool identifier "settings". Every control reads and writes the stored
// setting directly, so a change takes effect at once.
namespace SettingsPage {

inline constexpr const char* toolIdentifier = "settings";
// The settings' narrowest width: an 800-wide window's pane beside its
// sidebar still shows them whole.
inline constexpr int narrowestWidth = 480;

// Where the page is shown and the parts of it made elsewhere.
class Host {
public:
    virtual ~Host() = default;
    // Shows the page made by `makePage` as the tool page "settings" in the
    // pane (or the pane the host chooses), or brings forward a pane that
    // already shows it. True when a pane already showed it (the page is then
    // not made).
    virtual bool showToolPage(FolderViewController* pane, const std::function<QWidget*()>& makePage) = 0;
    // The theme settings (presets, window background and tint).
    virtual QWidget* makeThemeSettings() = 0;
    // The user scripts folder (made when missing); called on a worker.
    virtual QByteArray scriptsFolder() = 0;
};
// A command the page's controls run.
class Command {
public:
    virtual ~Command() = default;
    virtual void run() = 0;
};

// What the page needs of the rest of the application; each part installs
// its object into its place, and an empty place leaves its control disabled
// (without a host the page can't be shown).
class PageServices {
public:
    Host* host = nullptr;
    // Starts the guided tour.
    Command* startTour = nullptr;
    // Adds or removes the tray item after its setting changed.
    Command* applyTrayItem = nullptr;
};
PageServices& services();

// Shows the settings page (see Host::showToolPage).
void show(FolderViewController* pane = nullptr);

// The terminal programs offered, in order: display name and the program
// stored under "TerminalApp"; "Terminal" (the system's own) always, the
// others when installed.
QList<QPair<QString, QString>> terminals(const std::function<bool(const QString&)>& installed = {});
// The explanation under the keyboard picker for a stored profile text.
QString keyboardExplanation(const QString& stored);
// The context menu items that can be hidden, in order.
const QStringList& contextMenuItems();

} // namespace SettingsPage

// The four tabs: General, Advanced, Appearance and Context Menu.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);

private:
    QWidget* makeGeneral();
    QWidget* makeAdvanced();
    QLabel* m_explanation = nullptr;
};

// The tab of context menu items to show or hide ("HiddenContextItems").
class ContextMenuSettings : public QWidget {
    Q_OBJECT
public:
    explicit ContextMenuSettings(QWidget* parent = nullptr);

private:
    QSet<QString> m_hidden; // read once, when the tab is made
};

// The page: a header with the shortcuts and tour buttons above the settings.
class SettingsPageView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPageView(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Narrower side margins in a narrow pane.
    void fitToWidth(int width);

    QVBoxLayout* m_column = nullptr;
};

} // namespace kestrove
