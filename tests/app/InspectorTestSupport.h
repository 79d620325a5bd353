/*
 * Helpers for driving an InspectorView from a test and reading back what it shows. waitUntil pumps
 * the Qt event loop so that asynchronous results can land; pageFacts finds the facts grid among
 * the view's rows and hands it to gridFacts; factValue and factLabels query the resulting list.
 * That list holds copies of the label texts, so a test has to read the page again after it
 * changes.
 */
#pragma once

#include "Inspector/InspectorView.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <functional>
#include <ostream>

namespace kestrove::test {

// Runs the event loop until `done` holds; false after `ms`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Tested only after `done` has failed, so a condition that already holds succeeds whatever
        // the limit.
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The (label, value) pairs a facts grid shows.
inline QList<Fact> gridFacts(QWidget* grid) {
    QList<Fact> facts;
    auto* layout = grid ? qobject_cast<QGridLayout*>(grid->layout()) : nullptr;
    if (!layout) return facts;
    for (int row = 0; row < layout->rowCount(); ++row) {
        // A grid position may be empty, and itemAtPosition then gives null; a row without a QLabel
        // in both columns is skipped.
        auto* label = layout->itemAtPosition(row, 0)
                          ? qobject_cast<QLabel*>(layout->itemAtPosition(row, 0)->widget())
                          : nullptr;
        auto* value = layout->itemAtPosition(row, 1)
                          ? qobject_cast<QLabel*>(layout->itemAtPosition(row, 1)->widget())
                          : nullptr;
        if (label && value) facts.append({label->text(), value->text()});
    }
    return facts;
}

// The facts of the inspector's current page (its first facts grid).
inline QList<Fact> pageFacts(const InspectorView& view) {
    for (QWidget* row : view.rows())
        if (row->objectName() == QLatin1String("inspectorFacts")) return gridFacts(row);
    return {};
}

inline QString factValue(const QList<Fact>& facts, const QString& label) {
    for (const Fact& fact : facts)
        if (fact.first == label) return fact.second;
    // A marker rather than an empty string, so a missing row can be told from a row with an empty
    // value.
    return QStringLiteral("<none>");
}

inline QStringList factLabels(const QList<Fact>& facts) {
    QStringList labels;
    for (const Fact& fact : facts)
        labels.append(fact.first);
    return labels;
}

} // namespace kestrove::test
