/*
 * Holds the edits made to the fields of a set of files, from the first reading to the writing.
 * load() reads the files on a worker and builds the model on the application's thread. setText()
 * and revert() then keep the current texts and the set of touched fields, and fields() turns just
 * the touched ones into what is to be written. apply() writes them on a worker and finish() takes
 * the outcome back on the application's thread; m_busy stops a second apply() in between.
 */
#include "Tools/EditInfo/EditInfoModel.h"

#include "Browser/Pane/FolderViewController.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/Error.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

// The order here is also that of the labels in summary().
const QList<EditInfoModel::Field>& EditInfoModel::fieldsInOrder() {
    static const QList<Field> fields = {Field::title, Field::author, Field::copyright, Field::keywords,
                                        Field::description};
    return fields;
}

// These texts must match the names that MetadataEditor::common() reports. The constructor looks
// them up through fieldFromString(), and a name without a match is passed over silently.
QString EditInfoModel::toString(Field field) {
    switch (field) {
    case Field::title:
        return QStringLiteral("title");
    case Field::author:
        return QStringLiteral("author");
    case Field::copyright:
        return QStringLiteral("copyright");
    case Field::keywords:
        return QStringLiteral("keywords");
    case Field::description:
        return QStringLiteral("description");
    }
    return {};
}

std::optional<EditInfoModel::Field> EditInfoModel::fieldFromString(const QString& text) {
    for (Field field : fieldsInOrder())
        if (toString(field) == text) return field;
    return std::nullopt;
}

QString EditInfoModel::label(Field field) {
    switch (field) {
    case Field::title:
        return L("Title");
    case Field::author:
        return L("Author");
    case Field::copyright:
        return L("Copyright");
    case Field::keywords:
        return L("Keywords");
    case Field::description:
        return L("Description");
    }
    return {};
}

QString EditInfoModel::note(Field field) {
    switch (field) {
    case Field::copyright:
        return L("Pictures only: PDFs have no copyright field");
    case Field::keywords:
        return L("Separate them with commas");
    default:
        return {};
    }
}

EditInfoModel::EditInfoModel(const QList<QUrl>& urls, const QList<MetadataEditor::Fields>& read,
                             QObject* parent)
    : EditInfoModel(urls, read, TrashCan::system(), parent) {}

EditInfoModel::EditInfoModel(const QList<QUrl>& urls, const QList<MetadataEditor::Fields>& read,
                             const TrashCan& trash, QObject* parent)
    : QObject(parent), m_urls(urls), m_trash(trash) {
    // A field on which the files differ comes back absent, so it starts as an empty text and is
    // told apart only by m_mixed: titles A and B give an empty start and a mixed title.
    const auto [merged, differing] = MetadataEditor::common(read);
    m_start[Field::title] = merged.title.value_or(QString());
    m_start[Field::author] = merged.author.value_or(QString());
    m_start[Field::copyright] = merged.copyright.value_or(QString());
    m_start[Field::keywords] = merged.keywords ? merged.keywords->join(QStringLiteral(", ")) : QString();
    m_start[Field::description] = merged.description.value_or(QString());
    // Nothing is touched yet, so fields() is empty until a text changes.
    m_text = m_start;
    for (const QString& name : differing)
        if (const auto field = fieldFromString(name)) m_mixed.insert(*field);
    // Both flags can end up true; a file that is neither a picture nor a PDF sets none.
    for (const QUrl& url : urls) {
        const auto kind = MetadataEditor::kind(url);
        if (kind == MetadataEditor::Kind::picture) m_hasPictures = true;
        if (kind == MetadataEditor::Kind::pdf) m_hasPdfs = true;
    }
}

void EditInfoModel::load(const QList<QUrl>& urls, QObject* context,
                         std::function<void(EditInfoModel*)> done) {
    QPointer<QObject> weak(context);
    WorkPools::forUrls(urls)->start([urls, weak, done = std::move(done)] {
        QList<MetadataEditor::Fields> read;
        for (const QUrl& url : urls)
            read << MetadataEditor::read(url);
        // The model is created on the application's thread, not on the worker, so that it belongs
        // to the thread that uses it. It has no parent, so `done` takes charge of it. If the
        // context has gone meanwhile, no model is made and `done` isn't called.
        QMetaObject::invokeMethod(
            qApp,
            [urls, read, weak, done] {
                if (weak) done(new EditInfoModel(urls, read));
            },
            Qt::QueuedConnection);
    });
}

void EditInfoModel::setText(Field field, const QString& value) {
    // Going back to the starting text undoes the touch: from A to B and back to A writes nothing.
    // Emptying a field that began as A is an edit and removes it from the files. A mixed field
    // starts empty, so emptying it again leaves each file its own value. The comparison is made
    // before trimming, so "A " counts as an edit.
    m_text[field] = value;
    if (value == m_start.value(field) && (!m_mixed.contains(field) || value.isEmpty()))
        m_touched.remove(field);
    else
        m_touched.insert(field);
    Q_EMIT changed();
}

void EditInfoModel::revert(Field field) {
    m_text[field] = m_start.value(field);
    m_touched.remove(field);
    Q_EMIT changed();
}

// An untouched field stays absent, which leaves it alone in the files; a touched one is present
// even when empty, which removes it.
MetadataEditor::Fields EditInfoModel::fields() const {
    MetadataEditor::Fields fields;
    for (Field field : fieldsInOrder()) {
        if (!m_touched.contains(field)) continue;
        // A text of blanks alone becomes empty here and so removes the field. Keywords of only
        // separators, such as ",", give an empty list with the same effect.
        const QString value = m_text.value(field).trimmed();
        switch (field) {
        case Field::title:
            fields.title = value;
            break;
        case Field::author:
            fields.author = value;
            break;
        case Field::copyright:
            fields.copyright = value;
            break;
        case Field::keywords:
            fields.keywords = MetadataEditor::keywords(value);
            break;
        case Field::description:
            fields.description = value;
            break;
        }
    }
    return fields;
}

// With title and author touched on three files, the untranslated text is "Title, Author on 3
// files".
QString EditInfoModel::summary() const {
    const qsizetype count = m_urls.size();
    const QString files = LN("%n file", "%n files", count);
    QStringList labels;
    for (Field field : fieldsInOrder())
        if (m_touched.contains(field)) labels << label(field);
    if (labels.isEmpty()) return L("%1 · change a field to write it", files);
    return L("%1 on %2", labels.join(QStringLiteral(", ")), files);
}

void EditInfoModel::apply() {
    const MetadataEditor::Fields chosen = fields();
    // Doing nothing is right both when no field was touched and while an earlier write is still
    // running.
    if (chosen.isEmpty() || m_busy) return;
    m_busy = true;
    m_error.reset();
    Q_EMIT changed();
    // The worker gets copies and never reaches into the model, which may be gone before the files
    // are done. `self` is tested only back on the application's thread.
    const QList<QUrl> urls = m_urls;
    const TrashCan trash = m_trash;
    QPointer<EditInfoModel> self(this);
    WorkPools::forUrls(urls)->start([self, urls, chosen, trash] {
        OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::other);
        // Each file has its own try block: one that is refused is noted in the record with its
        // reason, and the loop goes on to the next.
        for (const QUrl& url : urls) {
            try {
                MetadataEditor::apply(chosen, url, *record, trash);
            } catch (const Error& error) {
                record->fail(url, error.description());
            } catch (const std::exception& error) {
                record->fail(url, QString::fromLocal8Bit(error.what()));
            }
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, record] {
                // The record is kept for undo even when the page has gone.
                OperationCenter::shared().record(record);
                if (self) self->finish(record);
            },
            Qt::QueuedConnection);
    });
}

void EditInfoModel::finish(const OperationRecordPtr& record) {
    m_busy = false;
    const QList<OperationRecord::Failure> failures = record->failures();
    // Failures are compared with the number of files, so one success among three is enough to take
    // the other road. Only the first reason is shown here.
    if (!m_urls.isEmpty() && failures.size() == m_urls.size()) {
        // Nothing was written: the page stays with the edits and says why.
        m_error = failures.first().reason;
        Q_EMIT changed();
        // Called after a complete failure too, so it tells that the attempt has ended, not that
        // something was written.
        if (onSaved) onSaved();
        return;
    }
    Q_EMIT changed();
    // Some files may still have failed here. They are reported apart, because the page with the
    // edits closes.
    OperationCenter::shared().report(failures, QStringLiteral("change"));
    ToolWindow::close(QStringLiteral("edit-info"));
    const QPointer<FolderViewController> target = pane;
    const QList<QUrl> edited = m_urls;
    // The pane is held weakly and may have gone while the files were written. All the files are
    // selected, those that failed included.
    if (target) target->selectAfterReload(edited);
    if (onSaved) onSaved();
}

} // namespace kestrove
