#pragma once

#include "Preview/TextPreview.h"

#include <QString>
#include <QUrl>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QTextEdit;

namespace kestrove {

// The preview of a text file that can be edited in place: the file's text in
// its displayed form in a scrolling box, and under it a status line with
// Edit, Cancel and Save. Save writes the file atomically (keeping its mode)
// on a worker, after asking when another program changed it since it was
// read. A view destroyed with unsaved typing asks whether to save it.
class EditableText : public QWidget {
    Q_OBJECT
public:
    // When set, no question is shown: true answers a question with its first
    // button, false with its second, and the changed-on-disk check is skipped.
    static inline std::optional<bool> answerForTesting;
    // The longest text (UTF-8 bytes) that may be edited.
    static constexpr int64_t editLimit = 512 * 1024;

    // `loaded` as TextPreview::load read it; `prepared` its displayed form.
    EditableText(const QUrl& url, const TextPreview::Loaded& loaded, const TextPreview::Prepared& prepared,
                 int width, QWidget* parent = nullptr);
    ~EditableText() override;

    void beginEdit();
    void saveEdit();
    void cancelEdit();

    bool isEditing() const { return m_editing; }
    bool hasChanges() const;
    bool isSaving() const { return m_saving; }
    const QString& original() const { return m_original; }
    QString editedText() const;
    TextPreview::Style style() const { return m_style; }
    bool isLatin1() const { return m_latin1; }
    QTextEdit* textView() const { return m_textView; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString statusText() const;

    // The bytes a text is saved as: ISO Latin-1 when the file was read so and
    // every character fits, else UTF-8.
    static QByteArray encode(const QString& text, bool latin1);
    static bool fitsLatin1(const QString& text);
    // Whether every line of a text ends in a carriage return and a line feed.
    static bool usesCRLF(const QString& text);
    // What one save does on a worker: unless `force`, refuses (conflict) when
    // the file's modification time is more than half a second after
    // `modified` or its size is not `size`; then writes atomically with `mode`.
    struct Write {
        QByteArray target;
        QByteArray bytes;
        uint32_t mode = 0644;
        std::optional<double> modified;
        int64_t size = -1;
        bool force = false;
    };
    struct Outcome {
        enum class Status : uint8_t { saved, conflict, failed };
        Status status = Status::failed;
        int error = 0;
        std::optional<double> modified; // after a save
    };
    static Outcome perform(const Write& write);

Q_SIGNALS:
    // A save finished (true: written).
    void saved(bool written);

private:
    void write(bool force);
    void finished(const Outcome& outcome, const QString& text, int64_t size);
    void endEdit(const QString& status);
    void updateStatus();
    void showStatus(const QString& text, const QColor& colour);
    Write request(bool force) const;
    QString typedText() const;

    QUrl m_url;
    QString m_name;
    QString m_original;
    TextPreview::Style m_style;
    bool m_latin1 = false;
    QByteArray m_target;
    uint32_t m_mode = 0644;
    std::optional<double> m_modified;
    int64_t m_size = -1;
    QTextEdit* m_textView = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_status = nullptr;
    bool m_editing = false;
    bool m_saving = false;
    bool m_canEdit = false;
    bool m_crlf = false;
};

} // namespace kestrove
