/*
 * Shows the model's values as rows of a card and builds them anew whenever the model changes.
 * rebuild() retires the old rows, hides the section if there are no values, and otherwise adds the
 * texts, a switch for values found in files, and a last line for an error. A pressed switch calls
 * setHidden() on the model, whose changed() signal leads back to rebuild(), so what the switch
 * shows is taken from the model.
 */
#include "Wyvra/profile/ProfileValuesSection.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

ProfileValuesSection::ProfileValuesSection(ProfileValuesModel* model, QWidget* parent)
    : ui::GroupedSection(tr("Offered in Forms"), parent)
    , m_model(model)
{
    setObjectName(u"profileValuesSection"_s);
    setFooter(tr("The keyboard suggests these in matching fields. Switch off any you don't want offered."));
    connect(model, &ProfileValuesModel::changed, this, &ProfileValuesSection::rebuild);
    ui::followAppearance(this, [this] {
        restyle();
        rebuild();
    });
}

QString ProfileValuesSection::kindLabel(const QString& kind)
{
    if (kind == u"email"_s)
        return tr("Email");
    if (kind == u"phone"_s)
        return tr("Phone");
    if (kind == u"url"_s)
        return tr("Link");
    if (kind == u"name"_s || kind == u"givenName"_s || kind == u"familyName"_s)
        return tr("Name");
    if (kind == u"organization"_s)
        return tr("Company");
    if (kind == u"jobTitle"_s)
        return tr("Job title");
    if (kind == u"location"_s)
        return tr("Location");
    if (kind == u"address"_s)
        return tr("Address");
    // An unknown kind is shown under the backend's own word.
    return kind;
}

QString ProfileValuesSection::sourceLine(const ProfileValuesModel::Row& row)
{
    // The backend's label goes before the general word for the kind.
    const QString caption = row.label.value_or(kindLabel(row.kind));
    // For kind "email" without a label and source name "cv.pdf" this gives "Email · from cv.pdf".
    // Passing both texts to one arg() call keeps a "%2" inside the caption from being replaced.
    if (row.source.startsWith(u"file:"_s) && row.sourceName)
        return tr("%1 · from %2").arg(caption, *row.sourceName);
    if (row.source == u"information"_s)
        return tr("%1 · from this page").arg(caption);
    return tr("%1 · from your profile").arg(caption);
}

void ProfileValuesSection::rebuild()
{
    // Each row sits in the card's padding holder, which goes with it.
    for (const QPointer<QWidget>& row : std::as_const(m_rows)) {
        // Later: the row may hold the button whose press led here.
        if (QWidget* holder = row ? row->parentWidget() : nullptr) {
            // Hiding takes effect at once, while the deletion waits for the event loop; without it
            // old and new rows could show together.
            holder->hide();
            holder->deleteLater();
        }
    }
    m_rows.clear();
    m_tints = ui::Tints{};
    // The pointer is null once the model is destroyed. An error is not shown either when there are
    // no rows.
    if (!m_model || m_model->rows().isEmpty()) {
        hide();
        return;
    }
    show();
    for (const ProfileValuesModel::Row& entry : m_model->rows()) {
        auto* row = new QWidget(this);
        row->setObjectName(u"profileValue:"_s + entry.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* value = m_tints.label({}, ui::font(ui::TextStyle::body), entry.hidden ? ui::Tints::secondary() : ui::Tints::primary(), row);
        value->setWordWrap(false);
        // Measured with the label's own font and cut in the middle beyond 360 pixels; the tooltip
        // keeps the full value.
        value->setText(value->fontMetrics().elidedText(entry.value, Qt::ElideMiddle, 360));
        value->setToolTip(entry.value);
        texts->addWidget(value);
        texts->addWidget(m_tints.label(sourceLine(entry), ui::font(ui::TextStyle::caption), ui::Tints::secondary(), row));
        line->addLayout(texts, 1);
        line->addSpacing(8);
        if (entry.source.startsWith(u"file:"_s)) {
            auto* toggle = new ui::ToggleSwitch(row);
            toggle->setObjectName(u"offerSwitch"_s);
            toggle->setChecked(!entry.hidden);
            // Off while a save for this value is under way, so a second press cannot overlap it.
            toggle->setEnabled(!m_model->busy().contains(entry.id));
            toggle->setAccessibleName(tr("Offer %1").arg(entry.value));
            // The entry is copied because the row list may change before the press. `on` means
            // offered, hence the negation. setHidden() emits changed() before its first wait, so
            // rebuild() runs while this click is still being handled.
            connect(toggle, &QAbstractButton::clicked, this, [this, entry](bool on) {
                if (m_model)
                    m_model->setHidden(entry, !on);
            });
            line->addWidget(toggle, 0, Qt::AlignVCenter);
        }
        addRow(row);
        m_rows << row;
    }
    if (const std::optional<QString>& error = m_model->errorMessage()) {
        QLabel* text = m_tints.label(*error, ui::font(ui::TextStyle::caption), ui::Tints::red(), this);
        text->setObjectName(u"profileValuesError"_s);
        addRow(text);
        // Tracked like a row, so the next rebuild() removes the message too.
        m_rows << text;
    }
    m_tints.restyle();
}

} // namespace wyvra
