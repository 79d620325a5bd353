#pragma once

#include "Browser/ViewSupport/PaneItemModel.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <functional>

namespace kestrove {

// What a view does as the pane's item model changes, row by row.
struct RowFollower {
    std::function<void(int first, int last)> inserted;
    std::function<void(int first, int last)> removed;
    std::function<void(int first, int last, const QList<int>& roles)> changed;
    std::function<void()> aboutToReorder; // rows are about to move (persistent indexes follow them)
    std::function<void()> reordered;
    std::function<void()> reset; // a new folder
};

// Lets go of the model `connections` followed and follows `model` (none: no
// model) for as long as `context` lives.
inline void followRows(QList<QMetaObject::Connection>& connections, PaneItemModel* model, QObject* context,
                       RowFollower follower) {
    for (const QMetaObject::Connection& connection : std::as_const(connections))
        QObject::disconnect(connection);
    connections.clear();
    if (!model) return;
    connections = {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, context,
                         [f = follower.inserted](const QModelIndex&, int first, int last) { f(first, last); }),
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, context,
                         [f = follower.removed](const QModelIndex&, int first, int last) { f(first, last); }),
        QObject::connect(model, &QAbstractItemModel::dataChanged, context,
                         [f = follower.changed](const QModelIndex& from, const QModelIndex& to,
                                                const QList<int>& roles) { f(from.row(), to.row(), roles); }),
        QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, context, follower.aboutToReorder),
        QObject::connect(model, &QAbstractItemModel::layoutChanged, context, follower.reordered),
        QObject::connect(model, &QAbstractItemModel::modelReset, context, follower.reset),
    };
}

} // namespace kestrove
