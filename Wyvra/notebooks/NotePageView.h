#pragma once

#include "Wyvra/ink/PencilCanvasController.h"
#include "Wyvra/notebooks/NoteBlockViews.h"
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/richtext/RichTextController.h"

#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

class NoteInkBlockView;
class NoteTextBlockView;

// A two-way binding to one page.
struct PageBinding {
    std::function<NotePage()> get;
    std::function<void(const NotePage&)> set;
    // A block's measurements written without announcing a change (see BlockBinding).
    std::function<void(const NoteBlock&)> measure = {};
};

// One page of a notebook: a sheet on its paper with its blocks from top to bottom. It grows when
// the blocks need more than the page's height, asks once for a next page when it is the last page
// and its blocks fill 70 % of it, and turns the blocks' reports into the editor's callbacks.
class NotePageView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double thresholdRatio = 0.7;
    struct Callbacks {
        std::function<void()> onCrossedThreshold;
        std::function<void(const NoteBlock&, std::shared_ptr<RichTextController>)> onTextControllerReady;
        std::function<void(const NoteBlock&, std::shared_ptr<PencilCanvasController>)> onInkControllerReady;
        std::function<void(const NoteBlock&)> onTextFocused;
        std::function<void(std::optional<QUuid>)> onTapEmptyArea;
        std::function<void(const NoteBlock&)> onActivateInk;
    };
    struct Inputs {
        bool isLastPage = false;
        QSizeF size;
        std::optional<QUuid> activeInkBlockId;
        std::optional<QUuid> pendingFocusBlockId;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // `materialized`: whether the blocks' views are made now (see setMaterialized).
    NotePageView(PageBinding page, Inputs inputs, Callbacks callbacks, QWidget* parent = nullptr, bool materialized = true);

    // New inputs, and the page as it now is: blocks come and go by id, kept views stay.
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    bool hasActiveInk() const { return m_inputs.activeInkBlockId.has_value(); }
    double contentHeight() const;
    double sheetHeight() const;
    double sheetWidth() const;
    const QHash<QUuid, double>& blockHeights() const { return m_blockHeights; }
    void recordHeight(const QUuid& block, double height);
    void checkThreshold();
    void pruneHeights(const QList<QUuid>& ids);
    void inkTapped(const QUuid& block);

    // A page far out of sight may wait with its blocks' views (a long notebook opens faster): it
    // stands at its nominal size until it is materialised. Once made, its blocks' views stay.
    void setMaterialized(bool materialized);
    bool isMaterialized() const { return m_materialized; }

    QWidget* blockView(const QUuid& id) const;
    NoteTextBlockView* textBlockView(const QUuid& id) const;
    NoteInkBlockView* inkBlockView(const QUuid& id) const;
    QList<QUuid> blockOrder() const { return m_order; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<NoteBlock> blocks() const;
    BlockBinding bindingFor(const QUuid& id);
    void syncBlocks();
    void relayout();

    PageBinding m_page;
    Inputs m_inputs;
    Callbacks m_callbacks;
    QHash<QUuid, double> m_blockHeights;
    QHash<QUuid, QPointer<QWidget>> m_views;
    QList<QUuid> m_order;
    bool m_laying = false;
    bool m_materialized = true;
};

} // namespace wyvra
