/*
 * Builds the strip of attachment chips and keeps it in step with the tab's pending list. The
 * constructor sets up a sideways scroller once; after that, each change of the tab or of the
 * appearance runs rebuild(), which empties the row and makes the chips again through chipView().
 * That method is static and takes the attachments as an argument, so it works without a row.
 * Clicks go to the attachments object by chip id, and the pending list is only read here.
 */
#include "Wyvra/assistant/AttachmentChipsRow.h"

#include "Wyvra/assistant/AIAssistantTab.h"
#include "Wyvra/assistant/AssistantAttachments.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

using Chip = AIAssistantTab::PendingAttachment;

// A chip's capsule: red (failed) or the accent at 0.1 behind its row.
class ChipCapsule final : public QWidget {
public:
    ChipCapsule(bool failed, QWidget* parent)
        : QWidget(parent)
        , m_failed(failed)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(m_failed ? ui::SystemColors::current().red : BrandTheme::accent(), 0.1));
        const QRectF box(rect());
        // Half the height as the radius gives round ends at any size: a chip 24 high gets a radius
        // of 12.
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }

private:
    bool m_failed;
};

// The colour goes into the icon when the button is made, so a new theme shows only once the chip
// is built again.
QToolButton* chipButton(const QString& symbol, const QColor& color, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, color));
    button->setIconSize(QSize(10, 10));
    button->setFixedSize(18, 18);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// The status decides before the kind: a failed image gets the warning, and only a ready one
// reaches the kind tests, where an unknown kind falls back to the document symbol. `status` must
// hold a value of Chip::Status, since it is cast back unchecked.
QString AttachmentChipsRow::chipSymbol(int status, const QString& kind)
{
    switch (Chip::Status(status)) {
    case Chip::Status::uploading:
        return {};
    case Chip::Status::failed:
        return u"exclamationmark.triangle"_s;
    case Chip::Status::ready:
        break;
    }
    if (kind == u"image"_s)
        return u"photo"_s;
    if (kind == u"audio"_s)
        return u"music.note"_s;
    return u"doc"_s;
}

AttachmentChipsRow::AttachmentChipsRow(AIAssistantTab& tab, AssistantAttachments& attachments, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_attachments(attachments)
    , m_row(nullptr)
{
    setObjectName(u"attachmentChipsRow"_s);
    // Chips that do not fit the bar's width scroll sideways.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The strip is stretched to the viewport's width, which gives the trailing stretch of
    // rebuild() room to fill.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget(scroll);
    strip->setAutoFillBackground(false);
    // The layout belongs to the strip, so m_row->parentWidget() in rebuild() is the strip and new
    // chips land inside the scroller.
    m_row = new QHBoxLayout(strip);
    scroll->setWidget(strip);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    m_row->setContentsMargins(12, 0, 12, 0);
    m_row->setSpacing(8);
    connect(&tab, &AIAssistantTab::changed, this, &AttachmentChipsRow::rebuild);
    // Chips take most of their colours when they are built, so a change of appearance needs new
    // chips and not just a repaint.
    ui::followAppearance(this, [this] { rebuild(); });
}

QWidget* AttachmentChipsRow::chipView(const AIAssistantTab::PendingAttachment& chip, AssistantAttachments& attachments,
                                      QWidget* parent)
{
    const auto& colors = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    // Turns null when the attachments object is deleted, so a click handler can test it before the
    // call.
    QPointer<AssistantAttachments> target(&attachments);
    const bool failed = chip.status == Chip::Status::failed;
    auto* capsule = new ChipCapsule(failed, parent);
    capsule->setObjectName(u"attachmentChip"_s);
    // File names and the backend's messages are text, never markup for the tip to render.
    const QString tip = failed ? chip.failureMessage : chip.name;
    // An empty tip is passed on as an empty string, because the conversion wraps even empty text
    // in paragraph markup, which would count as a tip.
    capsule->setToolTip(tip.isEmpty() ? QString() : Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
    auto* line = new QHBoxLayout(capsule);
    line->setContentsMargins(10, 6, 10, 6);
    line->setSpacing(6);
    const QString symbol = chipSymbol(int(chip.status), chip.kind);
    // An empty symbol is how chipSymbol() says that the upload still runs.
    if (symbol.isEmpty()) {
        auto* spinner = new ui::Spinner(12, capsule);
        spinner->setColour([] { return BrandTheme::accent(); });
        line->addWidget(spinner, 0, Qt::AlignVCenter);
    } else {
        const QColor tint = failed ? colors.red : accent;
        // Symbol and tint are captured by value: the canvas paints long after these locals are
        // gone.
        auto* glyph = new ui::Canvas([symbol, tint](QPainter& p, const QRectF& box) { paintSymbol(p, box, symbol, tint); },
                                     capsule);
        glyph->setFixedSize(12, 12);
        line->addWidget(glyph, 0, Qt::AlignVCenter);
    }
    const QFont captionFont = ui::font(ui::TextStyle::caption);
    // Cutting in the middle keeps the start of the name and its extension readable.
    auto* name = ui::makeLabel(QFontMetrics(captionFont).elidedText(chip.name, Qt::ElideMiddle, 180), captionFont,
                               failed ? colors.red : colors.label, capsule);
    name->setWordWrap(false);
    name->setMaximumWidth(180);
    line->addWidget(name);
    // Copied for the click handlers, because `chip` refers to an entry that may have left the list
    // by then.
    const qint64 id = chip.id;
    if (failed && attachments.canRetry(id)) {
        auto* retry = chipButton(u"arrow.clockwise"_s, accent, u"retryButton"_s, capsule);
        retry->setAccessibleName(AttachmentChipsRow::tr("Retry upload"));
        retry->setToolTip(AttachmentChipsRow::tr("Retry upload"));
        QObject::connect(retry, &QToolButton::clicked, &attachments, [target, id] { if (target) target->retryAttachmentChip(id); });
        line->addWidget(retry);
    }
    auto* remove = chipButton(u"xmark"_s, colors.secondaryLabel, u"removeButton"_s, capsule);
    remove->setAccessibleName(AttachmentChipsRow::tr("Remove attachment"));
    QObject::connect(remove, &QToolButton::clicked, &attachments, [target, id] { if (target) target->removeAttachmentChip(id); });
    line->addWidget(remove);
    return capsule;
}

void AttachmentChipsRow::rebuild()
{
    // The stretch added last time has to go together with the chips, or stretches would pile up in
    // front of the new ones.
    ui::clearLayout(m_row);
    setVisible(!m_tab.pendingAttachments.isEmpty());
    for (const Chip& chip : std::as_const(m_tab.pendingAttachments))
        m_row->addWidget(chipView(chip, m_attachments, m_row->parentWidget()));
    m_row->addStretch(1);
    // The scroller's height follows the chips: a row that asks for 30 gets 32.
    if (auto* scroll = findChild<QScrollArea*>())
        scroll->setFixedHeight(m_row->sizeHint().height() + 2);
}

} // namespace wyvra
