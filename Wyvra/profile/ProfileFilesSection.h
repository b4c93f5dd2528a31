#pragma once

#include "Wyvra/core/AttachmentService.h"
#include "Wyvra/ui/GroupedList.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace wyvra {

namespace ui {
class ContentButton;
}

// "Your Files": the documents about the user that Wyvra AI reads (a resume, ...), with their
// processing state; adding one through a file dialog and removing one after a confirmation.
class ProfileFilesSection final : public ui::GroupedSection {
    Q_OBJECT
public:
    using Meta = AttachmentService::Meta;

    explicit ProfileFilesSection(std::function<void()> onFilesChanged, QWidget* parent = nullptr);

    const QList<Meta>& files() const { return m_files; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& uploadingName() const { return m_uploadingName; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<Meta>& pendingDelete() const { return m_pendingDelete; }
    const QSet<qint64>& deletingIds() const { return m_deletingIds; }

    QCoro::Task<void> load();
    void addFile();
    QCoro::Task<void> importFile(QString path);
    void askRemoval(const Meta& file);
    void confirmRemoval();
    void cancelRemoval();
    QCoro::Task<void> remove(Meta file);

    static QString footerText();
    static QString statusText(const Meta& file);
    // The content type sent for a file: by its extension, else "application/octet-stream".
    static QString contentType(const QString& path);
    // The file's bytes read on the profile's worker (mapped where possible); nothing on failure.
    static QCoro::Task<std::optional<QByteArray>> readFileData(QString path);

    void setStateForPicture(QList<Meta> files, bool loading, std::optional<QString> uploading, std::optional<QString> error);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* fileRow(const Meta& file);

    std::function<void()> m_onFilesChanged;
    QList<Meta> m_files;
    bool m_isLoading = false;
    std::optional<QString> m_uploadingName;
    std::optional<QString> m_errorMessage;
    std::optional<Meta> m_pendingDelete;
    QSet<qint64> m_deletingIds;
    bool m_hasLoaded = false;

    QList<QPointer<QWidget>> m_rows;
    ui::ContentButton* m_addButton = nullptr;
    ui::Tints m_tints;
};

} // namespace wyvra
