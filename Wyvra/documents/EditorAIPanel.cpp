/*
 * Builds the rows of the panel once, in the constructor, and afterwards only shows, hides, refills
 * and restyles them. setLines applies a complete snapshot of the editor's state and stores none of
 * it beyond the widgets themselves. restyle sets fonts, colours and symbol pictures; the
 * constructor doesn't call it, so the symbol labels stay blank until the owner does. Clicks leave
 * through the two callbacks given at construction.
 */
#include "Wyvra/documents/EditorAIPanel.h"

#include "Wyvra/documents/CapsuleButton.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The context has to match the QT_TRANSLATE_NOOP marks on the pill titles, which are translated
// through here as well.
QString panelText(const char* text)
{
    return QCoreApplication::translate("EditorAIPanel", text);
}

// A caption with a leading symbol.
QWidget* symbolLine(const QString& symbol, QLabel*& label, QWidget* parent, Qt::Alignment iconAlignment)
{
    // Hands back the row, to be shown or hidden as one, and passes the text label out through
    // `label` so that the caller can fill it.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* icon = new QLabel(row);
    icon->setObjectName(u"symbol"_s);
    // Holds the symbol's name until restyle reads it back and draws the picture; a label without
    // this property is treated as plain text.
    icon->setProperty("symbol", symbol);
    // With top alignment the icon sits beside the first line of a text that may wrap; the two
    // extra pixels lower it a little.
    icon->setContentsMargins(0, iconAlignment == Qt::AlignTop ? 2 : 0, 0, 0);
    layout->addWidget(icon, 0, iconAlignment);
    label = new QLabel(row);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

QLabel* wrappingLine(const QString& name, QWidget* parent)
{
    auto* line = new QLabel(parent);
    line->setObjectName(name);
    line->setWordWrap(true);
    return line;
}

} // namespace

// Rows join the column in the order they appear from top to bottom. onAction is copied into the
// handler of each pill, while onUndo is moved into the single Undo button.
EditorAIPanel::EditorAIPanel(std::function<void(EditorAIAction)> onAction, std::function<void()> onUndo, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"aiPanel"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);

    // Created without a parent, then handed to sidewaysRow; the widget that call returns is the
    // one placed in the column and hidden during generation.
    auto* pillRow = new QWidget;
    auto* pillLayout = new QHBoxLayout(pillRow);
    pillLayout->setContentsMargins(0, 0, 0, 0);
    pillLayout->setSpacing(8);
    // The order here becomes the order of m_pills, which setLines addresses by index; reorder both
    // together.
    const struct {
        const char* title;
        const char* symbol;
        EditorAIAction action;
        const char* name;
    } pills[] = {
        {QT_TRANSLATE_NOOP("EditorAIPanel", "AI Write"), "sparkles", EditorAIAction::write, "aiWriteButton"},
        {QT_TRANSLATE_NOOP("EditorAIPanel", "Improve"), "wand.and.stars", EditorAIAction::improve, "aiImproveButton"},
        {QT_TRANSLATE_NOOP("EditorAIPanel", "Summarize"), "list.bullet.rectangle", EditorAIAction::summarize, "aiSummarizeButton"},
    };
    for (const auto& pill : pills) {
        // Copied so that the handler captures a value: `pill` refers into a local table that is
        // gone once the constructor returns.
        const EditorAIAction action = pill.action;
        auto* button = CapsuleButton::aiPill(panelText(pill.title), QString::fromLatin1(pill.symbol),
                                             [onAction, action] { onAction(action); }, pillRow);
        button->setObjectName(QString::fromLatin1(pill.name));
        m_pills << button;
        pillLayout->addWidget(button);
    }
    pillLayout->addStretch();
    // A narrow window scrolls the pills sideways rather than squeezing them.
    m_pillRow = LibraryStates::sidewaysRow(pillRow, this);
    m_pillRow->setObjectName(u"aiPills"_s);
    column->addWidget(m_pillRow);

    m_generatingRow = new QWidget(this);
    m_generatingRow->setObjectName(u"aiGenerating"_s);
    auto* generatingLayout = new QHBoxLayout(m_generatingRow);
    generatingLayout->setContentsMargins(0, 0, 0, 0);
    generatingLayout->setSpacing(10);
    generatingLayout->addWidget(new ui::Spinner(16, m_generatingRow));
    auto* generatingText = new QLabel(panelText("AI is generating…"), m_generatingRow);
    generatingText->setObjectName(u"aiGeneratingText"_s);
    // Gives the progress row at least the pills' height, so that it doesn't shrink to the height
    // of a caption when it takes their place.
    generatingText->setMinimumHeight(pillRow->sizeHint().height());
    generatingLayout->addWidget(generatingText);
    generatingLayout->addStretch();
    column->addWidget(m_generatingRow);

    m_aiErrorLine = wrappingLine(u"aiError"_s, this);
    column->addWidget(m_aiErrorLine);
    m_aiNoticeRow = symbolLine(u"info.circle"_s, m_aiNoticeLine, this, Qt::AlignTop);
    m_aiNoticeRow->setObjectName(u"aiNotice"_s);
    column->addWidget(m_aiNoticeRow);

    m_undoRow = new QWidget(this);
    m_undoRow->setObjectName(u"aiUndoRow"_s);
    auto* undoLayout = new QHBoxLayout(m_undoRow);
    undoLayout->setContentsMargins(0, 0, 0, 0);
    undoLayout->setSpacing(8);
    // The sentence is fixed, so no member keeps its label; restyle reaches it through m_undoRow.
    QLabel* replaced = nullptr;
    auto* replacedLine = symbolLine(u"sparkles"_s, replaced, m_undoRow, Qt::AlignVCenter);
    replaced->setText(panelText("Replaced with the AI version."));
    // Reverses the wrapping that symbolLine switched on, so the sentence stays on one line.
    replaced->setWordWrap(false);
    replacedLine->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred); // Undo follows the sentence
    undoLayout->addWidget(replacedLine);
    auto* undo = new BarButton(panelText("Undo"), std::move(onUndo), m_undoRow);
    undo->setObjectName(u"aiUndoButton"_s);
    undoLayout->addWidget(undo);
    undoLayout->addStretch();
    column->addWidget(m_undoRow);

    m_saveErrorLine = wrappingLine(u"saveError"_s, this);
    column->addWidget(m_saveErrorLine);
    m_syncNoticeLine = wrappingLine(u"syncNotice"_s, this);
    column->addWidget(m_syncNoticeLine);
    // A default Lines hides the optional rows and dims the pills, which gives the panel a
    // consistent state before the first real snapshot.
    setLines({});
}

// Takes the whole state, not a change: a line missing from `lines` is hidden, so callers must pass
// again whatever should stay visible.
void EditorAIPanel::setLines(const Lines& lines)
{
    // The indices follow the table in the constructor: 0 is Write, 1 Improve, 2 Summarize.
    m_pills[0]->setDimmed(!lines.hasTitle);
    m_pills[1]->setDimmed(!lines.hasText);
    m_pills[2]->setDimmed(!lines.hasText);
    m_pillRow->setVisible(!lines.isGenerating);
    m_generatingRow->setVisible(lines.isGenerating);
    // Row and label are separate arguments because the notice's row also contains its icon; for
    // the plain lines the label is its own row. Presence decides, not length: an empty but present
    // text still shows its row.
    auto line = [](QLabel* label, QWidget* row, const std::optional<QString>& text) {
        row->setVisible(text.has_value());
        label->setText(text.value_or(QString()));
    };
    line(m_aiErrorLine, m_aiErrorLine, lines.aiError);
    line(m_aiNoticeLine, m_aiNoticeRow, lines.aiNotice);
    m_undoRow->setVisible(lines.offersUndo);
    line(m_saveErrorLine, m_saveErrorLine, lines.saveError);
    line(m_syncNoticeLine, m_syncNoticeLine, lines.syncNotice);
}

// Reads the colours in force at the time of the call, and nothing in this class calls it by
// itself, so the owner has to run it after construction and after a change of scheme or theme.
void EditorAIPanel::restyle()
{
    const auto& colors = ui::SystemColors::current();
    // Looked up by name because no member holds this label.
    for (QLabel* label : findChildren<QLabel*>(u"aiGeneratingText"_s)) {
        label->setFont(ui::font(ui::TextStyle::caption));
        ui::setTextColor(label, colors.secondaryLabel);
    }
    for (QLabel* line : {m_aiErrorLine, m_saveErrorLine}) {
        line->setFont(ui::font(ui::TextStyle::caption));
        ui::setTextColor(line, colors.red);
    }
    m_syncNoticeLine->setFont(ui::font(ui::TextStyle::caption));
    ui::setTextColor(m_syncNoticeLine, colors.secondaryLabel);
    // Covers texts and icons alike. An icon's picture is drawn anew since both the colour and the
    // screen's pixel ratio are baked into it.
    for (QWidget* row : {m_aiNoticeRow, m_undoRow})
        for (QLabel* label : row->findChildren<QLabel*>()) {
            label->setFont(ui::font(ui::TextStyle::caption));
            ui::setTextColor(label, colors.secondaryLabel);
            const QString symbol = label->property("symbol").toString();
            if (!symbol.isEmpty())
                label->setPixmap(symbolPixmap(symbol, 13, colors.secondaryLabel, devicePixelRatioF()));
        }
    if (auto* undo = m_undoRow->findChild<BarButton*>(u"aiUndoButton"_s)) {
        undo->setFont(ui::font(ui::TextStyle::caption, QFont::Bold));
        undo->setTextColor(BrandTheme::accent());
    }
    // Needed for the background, which paintEvent takes from the current scheme at each repaint.
    update();
}

void EditorAIPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::SystemColors::current().secondaryGroupedBackground);
}

} // namespace wyvra
