#pragma once

#include "Wyvra/sharing/ShareService.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace wyvra {

namespace ui {
class ContentButton;
class Tints;
}

// The screen of a share link to another user's note or document: its preview (who shared it, its
// text) and saving a copy into the user's own notebook or documents.
class SharedContentView final : public QWidget {
    Q_OBJECT
public:
    // After a save, the library is brought up to date: `refresh` gets the saved copy's kind
    // ("note" for a note) and says when it is done.
    using Refresh = std::function<QCoro::Task<void>(QString kind)>;

    // `loadNow` false: nothing is asked for until load (the picture tool sets states by hand).
    SharedContentView(QString token, std::function<void()> dismiss, Refresh refresh, QWidget* parent = nullptr,
                      bool loadNow = true);
    ~SharedContentView() override;

    // Note wording for a preview of kind "note" exactly, document wording otherwise.
    bool usesNoteWording() const;
    // Whether a body is rich text: format "rich", or a closing tag of a text element anywhere.
    static bool isRichBody(const QString& body, const QString& format);
    // The text the card shows for a body.
    static QString shownBody(const QString& body, const QString& format);

    // State, as shown.
    std::optional<ShareService::Preview> preview;
    std::optional<QString> errorText;
    // The last load failed in a way no retry mends (the link was stopped or has expired).
    bool loadFailedForGood = false;
    bool loading = true;
    bool saving = false;
    bool saved = false;

    QCoro::Task<void> load();
    QCoro::Task<void> save();
    // Shows the state as it stands.
    void refresh();

private:

    QString m_token;
    std::function<void()> m_dismiss;
    Refresh m_refresh;
    std::unique_ptr<ui::Tints> m_tints;
    QStackedLayout* m_stack = nullptr;
    QLabel* m_loadError = nullptr;
    QWidget* m_retry = nullptr;
    QLabel* m_headerIcon = nullptr;
    QLabel* m_header = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_body = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_savedRow = nullptr;
    QLabel* m_savedIcon = nullptr;
    QLabel* m_savedLabel = nullptr;
    ui::ContentButton* m_save = nullptr;
    ui::ContentButton* m_done = nullptr;
    ui::ContentButton* m_notNow = nullptr;
};

} // namespace wyvra
