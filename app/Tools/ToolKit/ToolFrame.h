#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QShortcut;
class QToolButton;

namespace kestrove {

// The frame of every tool page: a Back bar (Esc too) above the page's own
// content, on the window's canvas colour.
class ToolFrame : public QWidget {
    Q_OBJECT
public:
    ToolFrame(const QString& title, std::function<void()> close, QWidget* content, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QToolButton* backButton() const { return m_back; }
    QWidget* content() const { return m_content; }
    // Esc leaves the page while the focus is anywhere inside `scope` (the
    // frame itself until told otherwise; two panes of one window may each
    // show a page).
    void bindEscape(QWidget* scope);

protected:
    // A page on its way out no longer answers Esc.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QShortcut> m_escape;
    QString m_title;
    std::function<void()> m_close;
    QToolButton* m_back = nullptr;
    QWidget* m_content = nullptr;
};

// The heading block at the top of a page: a title and a wrapping subtitle.
class ToolHeader : public QWidget {
    Q_OBJECT
public:
    ToolHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
};

// Carries another window's content widget inside a page. The content is
// borrowed: when the page goes, it returns to its window (hidden) so the next
// page of that window can show it again; with the window gone, it goes too.
class ContentHost : public QWidget {
    Q_OBJECT
public:
    ContentHost(QWidget* content, QWidget* home, QWidget* parent = nullptr);
    ~ContentHost() override;

    QWidget* content() const { return m_content; }

private:
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_home;
};

} // namespace kestrove
