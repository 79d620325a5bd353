#pragma once

#include "FileOps/Trash/TrashCan.h"
#include "Tools/EditInfo/EditInfoMetadata.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

class FolderViewController;
class TrashCan;

// The fields of the Edit Info page for one file or several: what each field
// started with, what is typed now, which fields the user changed and which
// differ between the files. Saving writes only the changed fields, on a
// worker, as one undoable record. Main thread only.
class EditInfoModel : public QObject {
    Q_OBJECT
public:
    enum class Field : uint8_t { title, author, copyright, keywords, description };
    static const QList<Field>& fieldsInOrder();
    static QString toString(Field field); // "title" …
    static std::optional<Field> fieldFromString(const QString& text);
    static QString label(Field field); // "Title" …
    static QString note(Field field);  // the line under the field, or empty

    // A model of the files from their fields as read (one entry per URL, in
    // order); a save sends the old files to `trash`.
    EditInfoModel(const QList<QUrl>& urls, const QList<MetadataEditor::Fields>& read,
                  QObject* parent = nullptr);
    EditInfoModel(const QList<QUrl>& urls, const QList<MetadataEditor::Fields>& read, const TrashCan& trash,
                  QObject* parent = nullptr);
    // Reads the files on a worker, then hands the new model to `done` on the
    // main thread (never once `context` is gone).
    static void load(const QList<QUrl>& urls, QObject* context, std::function<void(EditInfoModel*)> done);

    const QList<QUrl>& urls() const { return m_urls; }
    QPointer<FolderViewController> pane;

    QString text(Field field) const { return m_text.value(field); }
    // A typed value: the field counts as touched while it differs from its start.
    void setText(Field field, const QString& value);
    void revert(Field field);
    bool isTouched(Field field) const { return m_touched.contains(field); }
    bool isMixed(Field field) const { return m_mixed.contains(field); }
    QString start(Field field) const { return m_start.value(field); }
    bool hasPictures() const { return m_hasPictures; }
    bool hasPdfs() const { return m_hasPdfs; }
    bool isBusy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }

    // Only the touched fields, trimmed; keywords split into a list.
    MetadataEditor::Fields fields() const;
    // "Title, Keywords on 2 files", or "2 files · change a field to write it".
    QString summary() const;
    // Starts the save (nothing when nothing is touched or a save runs).
    void apply();

    // Runs after a save has ended on the main thread (tests and the page).
    std::function<void()> onSaved;

Q_SIGNALS:
    void changed();

private:
    void finish(const OperationRecordPtr& record);

    QList<QUrl> m_urls;
    TrashCan m_trash;
    QHash<Field, QString> m_text;
    QSet<Field> m_touched;
    bool m_busy = false;
    std::optional<QString> m_error;
    QSet<Field> m_mixed;
    QHash<Field, QString> m_start;
    bool m_hasPictures = false;
    bool m_hasPdfs = false;
};

inline size_t qHash(EditInfoModel::Field field, size_t seed = 0) noexcept {
    return ::qHash(uint8_t(field), seed);
}

} // namespace kestrove
