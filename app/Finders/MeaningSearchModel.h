#pragma once

#include "FileOps/Finders/MeaningSearch.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace kestrove {

class CancelFlag;

// Search by meaning: finds files by what they say and show. There is no
// language model or sentence embedding here, so a file is matched by the
// words of the description and their synonyms (from WordNet when it is
// installed) found in its name, its text or the words seen in it. One shared
// model for the run; main thread only.
class MeaningSearchModel : public QObject {
    Q_OBJECT
public:
    using Hit = MeaningRank::Hit;
    inline static const QString toolIdentifier = QStringLiteral("meaning");

    static MeaningSearchModel& shared();
    explicit MeaningSearchModel(QObject* parent = nullptr);
    ~MeaningSearchModel() override;

    QString text;
    // The folder searched; the home folder means "My files".
    QUrl scope;
    const QList<Hit>& hits() const { return m_hits; }
    bool searching() const { return m_searching; }
    const QString& status() const { return m_status; }
    // The folder menu: the scope when it is neither of the others, the
    // active pane's folder, and the home folder.
    QList<QUrl> scopes() const;

    // Starts a search of `text` in `scope`, replacing a running one.
    void search();

    // Seams: the active pane's local folder (unset: the active browser
    // pane's), the synonyms of a word (unset: WordNet's), and the index of
    // descriptions (unset: the shared one).
    std::function<QUrl()> activeFolder;
    std::function<QStringList(const QString&)> neighbours;
    MeaningIndex* index = nullptr;

Q_SIGNALS:
    void changed();

private:
    QList<Hit> m_hits;
    bool m_searching = false;
    QString m_status;
    std::shared_ptr<CancelFlag> m_cancel;
    quint64 m_search = 0;
};

} // namespace kestrove
