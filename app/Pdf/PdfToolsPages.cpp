#include "Pdf/PdfTools.h"

namespace kestrove::PdfTools {

QUrl combine(const QList<QUrl>&, const QString&, const std::optional<QUrl>&) {
    throw PdfError::nothingToDo();
}
QList<QUrl> split(const QUrl&, const SplitMode&, const std::optional<QUrl>&) {
    throw PdfError::nothingToDo();
}
void rotate(const QUrl&, int, const std::optional<QList<PageRange>>&, const QUrl&) {
    throw PdfError::nothingToDo();
}
void organise(const QUrl&, const QList<PagePlan>&, const QUrl&) {
    throw PdfError::nothingToDo();
}

QList<PagePlan> unchangedPlan(int pageCount) {
    QList<PagePlan> plan;
    for (int i = 0; i < pageCount; ++i) plan.append({i, 0});
    return plan;
}

bool isUnchanged(const QList<PagePlan>& plan, int pageCount) {
    if (plan.size() != pageCount) return false;
    for (int i = 0; i < plan.size(); ++i)
        if (plan[i].source != i || plan[i].turn % 360 != 0) return false;
    return true;
}

} // namespace kestrove::PdfTools
