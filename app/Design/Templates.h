#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <functional>

namespace kestrove {

// The new-file templates: the files of the "Templates" folder in the support
// folder, which the New menu offers as starting points. These calls touch the
// disk: run them off the main thread (`load` does).
namespace Templates {

// The folder, made and seeded with "Notes.md" ("# Notes" and two line feeds)
// and "Empty.txt" (empty) when nothing is at its path. Failures are ignored;
// a seed file never replaces anything already there.
QUrl folder();
// The templates in display order (natural name order); hidden files are left
// out; empty when the folder cannot be listed.
QList<QUrl> list();
// `list()` on a worker; the result reaches `done` on the main thread while `context` lives.
void load(QObject* context, std::function<void(const QList<QUrl>&)> done);

} // namespace Templates
} // namespace kestrove
