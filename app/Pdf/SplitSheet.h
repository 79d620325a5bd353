#pragma once

#include "Pdf/PdfTools.h"

#include "Design/Modal.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace kestrove {


// The dialog behind "Split PDF…": one file for every page, or one file per
// typed page range, the ranges checked while they are typed against the
// shortest chosen PDF so that the same split fits each. Made with
// std::make_shared; keeps itself alive while shown.
class SplitSheet : public QObject, public std::enable_shared_from_this<SplitSheet> {
    Q_OBJECT
public:
    // `counts` holds the page count of each PDF (pageCounts).
    SplitSheet(const QList<QUrl>& pdfs, const QList<int>& counts);
    // Reads the page counts itself, on the calling thread.
    explicit SplitSheet(const QList<QUrl>& pdfs);
    // The page count of each PDF, 0 for one that can't be opened. Reads the
    // PDFs: call it on a worker.
    static QList<int> pageCounts(const QList<QUrl>& pdfs);
    ~SplitSheet() override;

    void ask(QWidget* window, std::function<void(const PdfTools::SplitMode&)> then);
    // The radio buttons' action: the field follows the mode, then `validate`.
    void changed();
    void validate();

    int fewest() const { return m_fewest; }
    QString informativeText() const;
    // Whether "Split" can be pressed, and whether the hint shows an error.
    bool canSplit() const { return m_canSplit; }
    bool hintIsError() const { return m_hintIsError; }
    // "Makes 3 files: pages 1–3; page 5; pages 8–10".
    static QString preview(const QList<PdfTools::PageRange>& ranges);

    QWidget* accessory() const { return m_accessory; }
    QRadioButton* each() const { return m_each; }
    QRadioButton* some() const { return m_some; }
    QLineEdit* field() const { return m_field; }
    QLabel* hint() const { return m_hint; }

private:
    QList<QUrl> m_pdfs;
    QList<int> m_counts;
    int m_fewest = 0;
    QPointer<QWidget> m_accessory;
    QRadioButton* m_each = nullptr;
    QRadioButton* m_some = nullptr;
    QLineEdit* m_field = nullptr;
    QLabel* m_hint = nullptr;
    QPointer<ModalButton> m_ok;
    bool m_canSplit = false;
    bool m_hintIsError = false;
    std::shared_ptr<SplitSheet> m_hold;
};

} // namespace kestrove
