#pragma once

#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/notebookeditor/NoteEditorState.h"
#include "Wyvra/notebooks/NotePageView.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace wyvra {

class BarButton;
class EditorAIPanel;
class LLMService;
class NoteDrawToolbar;
class NotePageView;
class RichTextToolbar;
class WyvraSuggestionBanner;

// The screen on which one notebook is written: the title, the formatting bar or in draw mode the
// drawing bar, the pages with their text and ink blocks, and the AI actions and the editor's
// notices at the bottom; the bar carries Cancel, the draw switch, the paper style, PDF export and
// Save. Its state and operations are NoteEditorState's; the screen shows them and calls them.
class NoteEditorView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto canvasWidthKey = "wyvra_ink_canvas_width_notebook";
    static constexpr double minimumPageHeight = 400;
    static constexpr int aiNoticeSeconds = 4;

    NoteEditorView(std::optional<DocumentEntry> existingDoc, LLMService& llm, std::function<void()> dismiss,
                   QWidget* parent = nullptr);
    ~NoteEditorView() override;

    NoteEditorState& state() const { return *m_state; }

    // The drawing bar's swatches: black, grey, red, orange, yellow, green, blue and the accent.
    static QList<QColor> swatches();
    // The page size for a page area: as wide as it, at least 400 high.
    QSizeF pageSize() const;
    // The page area's size as it changes (height into the page metric, width into the setting).
    void pageAreaResized(QSize size);

    // Actions.
    void setTitle(const QString& title);
    void toggleDrawMode();
    void setPaperStyle(PaperStyle style);
    void sendCanvasUndoCommand(bool redo);
    void exportPDF();
    void runAI(EditorAIAction action);
    void applyAIOutcome(const EditorAIOutcome& outcome);
    void showAINotice(const QString& message);
    void clearExpiredNotice();
    void undoAIChange();
    void cancel();
    void saveAndClose();
    bool isDiscardConfirmShown() const { return m_discardConfirm != nullptr; }
    QWidget* discardConfirm() const { return m_discardConfirm; }

    // Views, for tests and pictures.
    QList<NotePageView*> pageViews() const;
    NoteDrawToolbar* drawToolbar() const { return m_drawToolbar; }
    QScrollArea* pageArea() const { return m_scroll; }
    QPlainTextEdit* titleField() const { return m_titleField; }

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void restyle();
    void refresh();
    void syncPages();
    void pagesChanged();
    void refreshToolbarRow();
    void materializeVisiblePages();
    void presentDiscardConfirm();
    void dismiss();
    PageBinding pageBinding(const QUuid& pageId);

    std::unique_ptr<NoteEditorState> m_state;
    LLMService& m_llm;
    std::function<void()> m_dismiss;
    bool m_dismissed = false;
    bool m_appeared = false;
    bool m_firstFramePainted = false;
    QDateTime m_aiNoticeUntil;
    QTimer m_aiNoticeTimer;
    QPointer<QWidget> m_discardConfirm;
    RichTextController* m_toolbarController = nullptr;

    QList<QWidget*> m_panels;
    BarButton* m_cancelButton = nullptr;
    QToolButton* m_drawSwitch = nullptr;
    QToolButton* m_paperButton = nullptr;
    QToolButton* m_exportButton = nullptr;
    BarButton* m_saveButton = nullptr;
    QPlainTextEdit* m_titleField = nullptr;
    QStackedWidget* m_toolbarRow = nullptr;
    RichTextToolbar* m_textToolbar = nullptr;
    NoteDrawToolbar* m_drawToolbar = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_pagesHost = nullptr;
    QVBoxLayout* m_pagesLayout = nullptr;
    QHash<QUuid, QPointer<NotePageView>> m_pageViews;
    QList<QUuid> m_pageOrder;
    QPointer<QWidget> m_loadingSpace;
    WyvraSuggestionBanner* m_banner = nullptr;
    EditorAIPanel* m_aiPanel = nullptr;
};

} // namespace wyvra
