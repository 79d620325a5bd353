#pragma once

#include "Pdf/PdfActions.h"
#include "Pdf/PdfTools.h"

#include "Design/Modal.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QWidget;

namespace kestrove {


// The dialog behind "Compress PDF…": a quality to choose, each choice
// measured at once in the background by compressing every PDF into a scratch
// copy, and the answer: the copies that came out smaller, to replace the
// originals or to keep beside them. Only the latest measurement counts;
// every scratch copy not handed over is discarded. Made with
// std::make_shared; keeps itself alive while shown.
class CompressSheet : public QObject, public std::enable_shared_from_this<CompressSheet> {
    Q_OBJECT
public:
    using Then = std::function<void(const QList<PdfActions::Squeezed>& made, bool replace)>;

    explicit CompressSheet(const QList<QUrl>& pdfs);
    ~CompressSheet() override;

    void ask(QWidget* window, Then then);
    // Measures the chosen level (the quality control's action).
    void estimate();
    // What the measured candidates and failures come to, one line each.
    static QString describe(const QList<PdfActions::Squeezed>& made, const QList<PdfActions::Failure>& failures);

    PdfTools::Compression level() const;
    void setLevel(PdfTools::Compression level);
    bool measuring() const;
    int round() const { return m_round; }
    const QList<PdfActions::Squeezed>& made() const { return m_made; }
    // Whether "Replace" and "Keep Both" can be pressed.
    bool canKeep() const { return m_canKeep; }
    // Tests: runs on the main thread after each measurement that was shown.
    std::function<void()> onMeasured;

    QWidget* accessory() const { return m_accessory; }
    QLabel* detail() const { return m_detail; }
    QLabel* sizes() const { return m_sizes; }

private:
    void discardAll();
    void setKeepEnabled(bool enabled);
    void ended(int answer, const Then& then);

    QList<QUrl> m_pdfs;
    QPointer<QWidget> m_accessory;
    QButtonGroup* m_level = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_sizes = nullptr;
    QProgressBar* m_spinner = nullptr;
    QList<PdfActions::Squeezed> m_made;
    int m_round = 0;
    bool m_canKeep = false;
    QPointer<ModalButton> m_replace;
    QPointer<ModalButton> m_both;
    std::shared_ptr<CompressSheet> m_hold;
};

} // namespace kestrove
