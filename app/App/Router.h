#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

class FolderViewController;

// Everything that must show a file or folder ends in `reveal`; locations
// from outside (kestrove: URLs, files opened with the application) come in
// through `handleURL` and `openURLs`.
namespace Router {

// Shows a folder, or a file selected in its folder, in the pane or (without
// one) in a new window. Whether it is a folder is asked off the main thread
// first: it is shown when the answer comes (not at all when the pane is gone
// by then).
void reveal(const QUrl& url, FolderViewController* pane = nullptr);

// A "kestrove:" command URL, parsed.
struct Command {
    QString name;                  // the host: "open", "reveal", "search", "palette", "continue", or empty
    QHash<QString, QString> query; // one value per name (the first one given wins)
    std::optional<QString> path;   // the "path" item, tilde expanded
    bool operator==(const Command&) const = default;
};
// None when the text is no URL.
std::optional<Command> parseCommand(const QString& text, const QString& home);
// Tilde expansion: "~" and "~/…" start from the home folder.
QString expandTilde(const QString& path, const QString& home);

// Requests from outside the program (kestrove: URLs, other programs' D-Bus
// calls, a second launch's locations) go through `show`: a pane already
// showing the place is brought forward; a new tab or window is opened only
// while the budget allows (`capacity` at once, one more every
// `refillSeconds`), so another program cannot open them without end.
class OutsideRequests {
public:
    static constexpr double capacity = 10;
    static constexpr double refillSeconds = 3;
    // Takes one from the budget at `now` (steady seconds); false when it is spent.
    bool admit(double now);
    static OutsideRequests& shared();
    // For tests: a full budget again.
    void reset() { *this = OutsideRequests(); }

private:
    double m_left = capacity;
    std::optional<double> m_last;
};

// Takes one from the shared budget of requests from outside; false (with a
// warning in the log) when it is spent and the request is to be dropped.
bool admitted();

// The folder pane of any browser window that shows the folder (the active
// window's first), or none.
FolderViewController* paneShowing(const QUrl& folder);
// Shows a file or folder asked for from outside: in a pane that shows its
// folder already, else like `reveal` when the budget allows. False when the
// request was dropped at once; a folder asked for while only its parent is
// shown is checked against the budget when its kind is known.
// `forLaunch`: named at launch or from outside; a tab opened for it is not
// restored next time while it still shows it.
bool show(const QUrl& url, bool forLaunch = false);

void handleURL(const QString& text);
// Files and folders opened with the application (named at launch, by a
// second launch or by another program), in order: a tab opened for one is
// not restored next time while it still shows it.
void openURLs(const QList<QUrl>& urls);

} // namespace Router
} // namespace kestrove
