#pragma once

#include "Support/FolderStyles.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;
class QMenu;

namespace kestrove {

// The chooser of a folder's colour and symbol, shown in a popup. Every
// click is saved at once; "Done" and clicking outside only close it.
class FolderStylePicker : public QWidget {
    Q_OBJECT
public:
    FolderStylePicker(const QUrl& folder, std::function<void()> done, QWidget* parent = nullptr);

    // The colours offered (identifier, label) and the symbols, in order.
    static const QList<QPair<QString, QString>>& colors();
    static const QStringList& symbols();

    const FolderStyles::Style& style() const { return m_style; }
    void chooseColor(const QString& identifier); // the chosen one again removes the colour
    void chooseSymbol(const QString& symbol);    // "folder.fill" removes the symbol
    void reset();

private:
    void save();
    void build();
    void refresh();

    QUrl m_folder;
    FolderStyles::Style m_style;
    std::function<void()> m_done;
    QLabel* m_preview = nullptr;
    QList<QPair<QString, QAbstractButton*>> m_colorButtons;
    QList<QPair<QString, QAbstractButton*>> m_symbolButtons;
    QAbstractButton* m_reset = nullptr;
};

// The two context-menu items of a folder and the one popup at a time.
namespace FolderStyleAction {

void addItems(QMenu* menu, const QUrl& folder, QWidget* view);
void show(const QUrl& folder, QWidget* view);

} // namespace FolderStyleAction
} // namespace kestrove
