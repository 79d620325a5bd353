#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrove {

// The one page a pane can lay over its folder view (a tool page, the start
// page or the Library): what is shown, the page's model, the widget hosting
// it, the folder the pane showed when the page came, and what to run when it
// goes. The overlay lives on the widget the pages cover (given to the
// constructor, the pane's card body) and keeps a shown host pinned to that
// widget's four edges. Main thread only.
class PaneOverlay : public QObject {
    Q_OBJECT
public:
    // What a page is. Tool kinds are equal when identifier and title both are.
    struct Kind {
        enum class Case : uint8_t { tool, start, library };
        Case which = Case::start;
        QString identifier; // tool only
        QString title;      // tool only

        static Kind tool(const QString& identifier, const QString& title) {
            return Kind{Case::tool, identifier, title};
        }
        static Kind start() { return Kind{Case::start, {}, {}}; }
        static Kind library() { return Kind{Case::library, {}, {}}; }
        bool isTool(const QString& toolIdentifier) const {
            return which == Case::tool && identifier == toolIdentifier;
        }
        bool operator==(const Kind& other) const = default;
    };

    explicit PaneOverlay(QWidget* body);
    // The hosted page and model are released with the overlay; onHide does not run.
    ~PaneOverlay() override;

    QWidget* body() const { return m_body; }
    bool isShowing() const { return kind.has_value(); }

    // Takes the page away: false (and nothing happens) when no host is set;
    // else the host leaves the view tree, kind, model and covered URL are
    // cleared, and onHide is taken out of its field and run once.
    bool hide();

    // Puts a host widget over the body, above all its other children, filling it.
    void attach(QWidget* host);

    std::optional<Kind> kind;
    std::shared_ptr<QObject> model; // kept alive while the page is shown
    QPointer<QWidget> host;
    std::optional<QUrl> overURL;
    std::function<void()> onHide;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_body;
};

} // namespace kestrove
