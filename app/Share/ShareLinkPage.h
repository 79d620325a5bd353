#pragma once

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kestrove {

class FolderViewController;
class PageNotice;
class ShareLinks;

// The storage step of the "Get Link" page: pick a saved S3 server, or set up
// a bucket kept only for links (provider, endpoint, region, bucket, keys,
// folder). Saving checks the bucket with real requests first and says in
// plain words what went wrong.
class ShareLinkSetup : public QWidget {
    Q_OBJECT
public:
    enum class Provider : uint8_t { aws, r2, other };
    explicit ShareLinkSetup(ShareLinks* model, QWidget* parent = nullptr);

    QLineEdit* endpointField() const { return m_endpoint; }
    QLineEdit* regionField() const { return m_region; }
    QLineEdit* bucketField() const { return m_bucket; }
    QLineEdit* accessKeyField() const { return m_accessKey; }
    QLineEdit* secretField() const { return m_secret; }
    QLineEdit* folderField() const { return m_prefix; }
    QPushButton* saveButton() const { return m_save; }
    Provider provider() const { return m_provider; }
    void setProvider(Provider provider);
    // The last failure shown under the fields, empty when none.
    QString error() const;
    bool isChecking() const { return m_checking; }

private:
    void load();
    void save();
    void refresh();

    ShareLinks* m_model;
    Provider m_provider = Provider::r2;
    QButtonGroup* m_providers = nullptr;
    QWidget* m_endpointRow = nullptr;
    QLineEdit* m_endpoint = nullptr;
    QLineEdit* m_region = nullptr;
    QLineEdit* m_bucket = nullptr;
    QLineEdit* m_accessKey = nullptr;
    QLineEdit* m_secret = nullptr;
    QLineEdit* m_prefix = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_form = nullptr;
    QPushButton* m_showForm = nullptr;
    QLabel* m_error = nullptr;
    bool m_checking = false;
};

// The "Get Link" page over a pane: the chosen storage, the files, the link
// lifetime, the upload with its progress and Stop, the outcome, and the links
// made recently. A view of the shared ShareLinks model.
class ShareLinkPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "share-link";
    explicit ShareLinkPage(ShareLinks* model, QWidget* parent = nullptr);

    // Fills the model with the files (folders left out, found on a worker)
    // unless an upload runs, and then shows the page over the pane.
    static void show(const QList<QUrl>& urls, FolderViewController* pane);
    // The same for items already known to be files, at once.
    static void showFiles(const QList<QUrl>& files, FolderViewController* pane);

    ShareLinkSetup* setup() const { return m_setup; }
    QPushButton* uploadButton() const { return m_upload; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* changeButton() const { return m_change; }
    QPushButton* addButton() const { return m_add; }
    QWidget* notice() const { return m_notice; }
    QProgressBar* progressBar() const { return m_bar; }

private:
    void refresh();
    void addFiles();
    void rebuildRecent();
    void rebuildFiles();

    ShareLinks* m_model;
    QVBoxLayout* m_column = nullptr;
    QPointer<ShareLinkSetup> m_setup;
    QWidget* m_main = nullptr;
    QLabel* m_targetTitle = nullptr;
    QLabel* m_targetDetail = nullptr;
    QPushButton* m_change = nullptr;
    QVBoxLayout* m_fileRows = nullptr;
    QList<QUrl> m_shownFiles{QUrl(QStringLiteral("about:none"))};
    QButtonGroup* m_expiry = nullptr;
    QPushButton* m_add = nullptr;
    QWidget* m_idleRow = nullptr;
    QWidget* m_busyRow = nullptr;
    QPushButton* m_upload = nullptr;
    QPushButton* m_stop = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_progressText = nullptr;
    QVBoxLayout* m_noticeHolder = nullptr;
    QWidget* m_notice = nullptr;
    QWidget* m_recent = nullptr;
    QVBoxLayout* m_recentHolder = nullptr;
};

} // namespace kestrove
