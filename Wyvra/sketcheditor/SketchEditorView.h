#pragma once

#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/ink/Drawing.h"
#include "Wyvra/ink/PencilCanvasController.h"
#include "Wyvra/sketches/SketchTools.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;

namespace wyvra {

class BarButton;
class LLMService;

// The screen on which one sketch is drawn: the title over a tall canvas that grows as the drawing
// nears its bottom, and the sketch tools beneath. It stores the sketch as a library document of
// type "sketch" through the sync, asks before closing with unsaved changes, saves on the
// application's flush notifications, and exports the drawing as PNG or PDF.
class SketchEditorView final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto canvasWidthKey = "wyvra_ink_canvas_width_sketch";
    static constexpr double initialCanvasHeight = 700;
    static constexpr double growMargin = 200;
    static constexpr double growStep = 400;
    // Room kept right of a drawing's rightmost stroke when the canvas is widened for it.
    static constexpr double sideMargin = 24;
    enum class ExportFormat { png, pdf };

    SketchEditorView(std::optional<DocumentEntry> existingDoc, LLMService& llm, std::function<void()> dismiss,
                     QWidget* parent = nullptr);
    ~SketchEditorView() override;

    // State.
    const std::optional<DocumentEntry> existingDoc;
    const QString& title() const { return m_title; }
    double canvasHeight() const { return m_canvasHeight; }
    // The canvas's size on screen: the area's width at least, wider for a drawing that reaches past it.
    QSize canvasSize() const;
    bool didLoadDoc() const { return m_didLoadDoc; }
    const std::optional<QString>& baselineInk() const { return m_baselineInk; }
    const std::optional<QString>& saveError() const { return m_saveError; }
    const std::optional<QString>& syncNotice() const { return m_syncNotice; }
    const std::optional<DocumentEntry>& loadedDoc() const { return m_loadedDoc; }
    bool knownDirty() const { return m_knownDirty; }
    PencilCanvasController& inkController() const { return *m_inkController; }
    SketchToolState& toolState() const { return *m_toolState; }
    SketchToolbar* toolbar() const { return m_toolbar; }
    bool isDiscardConfirmShown() const { return m_discardConfirm != nullptr; }
    QWidget* discardConfirm() const { return m_discardConfirm; }
    QToolButton* exportButton() const { return m_exportButton; }

    // Derived values.
    bool isEditing() const { return existingDoc.has_value(); }
    bool hasDocument() const { return existingDoc || m_loadedDoc; }
    bool hasContent() const;
    bool isDirty() const;
    Drawing currentDrawing() const;
    static std::optional<QString> inkText(const Drawing& drawing);

    // Actions.
    void setTitle(const QString& title);
    void loadIfNeeded();
    bool save();
    void saveAndClose();
    void requestClose();
    void flushIfChanged();
    void noteInkChange(const Drawing& drawing);
    void exportDrawing(ExportFormat format, bool share);
    void fitCanvas(QSize area);
    void growCanvas(const Drawing& drawing);

Q_SIGNALS:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void restyle();
    void refresh();
    void presentDiscardConfirm();
    void dismiss();
    Drawing baselineDrawing() const;
    bool storeAsNew(const QString& storedTitle, const std::optional<QString>& ink);

    LLMService& m_llm;
    std::function<void()> m_dismiss;
    bool m_dismissed = false;
    QString m_title;
    std::unique_ptr<PencilCanvasController> m_inkController;
    std::unique_ptr<SketchToolState> m_toolState;
    double m_canvasHeight = initialCanvasHeight;
    bool m_didLoadDoc = false;
    QString m_baselineTitle;
    std::optional<QString> m_baselineInk;
    std::optional<QString> m_saveError;
    std::optional<QString> m_syncNotice;
    std::optional<DocumentEntry> m_loadedDoc;
    std::optional<LibrarySyncService::EditorBaseline> m_syncBaseline;
    bool m_knownDirty = false;
    QPointer<QWidget> m_discardConfirm;

    QLabel* m_navTitle = nullptr;
    BarButton* m_cancelButton = nullptr;
    BarButton* m_saveButton = nullptr;
    QToolButton* m_exportButton = nullptr;
    QPlainTextEdit* m_titleField = nullptr;
    QLabel* m_saveErrorLine = nullptr;
    QLabel* m_syncNoticeLine = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_canvasHost = nullptr;
    InkCanvas* m_canvas = nullptr;
    SketchToolbar* m_toolbar = nullptr;
};

} // namespace wyvra
