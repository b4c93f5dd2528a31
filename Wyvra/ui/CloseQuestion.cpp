#include "Wyvra/ui/CloseQuestion.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::ui {

QWidget* askBeforeClosing(QWidget* parent, const QString& question, bool canSave, std::function<void(CloseAnswer)> answered)
{
    auto text = [](const char* source) { return QCoreApplication::translate("CloseQuestion", source); };
    auto* dialog = new QMessageBox(QMessageBox::NoIcon, question, question, QMessageBox::NoButton, parent);
    dialog->setObjectName(u"discardConfirm"_s);
    QPushButton* save = dialog->addButton(text("Save"), QMessageBox::AcceptRole);
    save->setObjectName(u"confirmSaveButton"_s);
    save->setEnabled(canSave);
    QPushButton* discard = dialog->addButton(text("Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(u"confirmDiscardButton"_s);
    QPushButton* keep = dialog->addButton(text("Keep Editing"), QMessageBox::RejectRole);
    keep->setObjectName(u"confirmKeepButton"_s);
    dialog->setEscapeButton(keep);
    dialog->setDefaultButton(keep);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    fitTitle(dialog);
    QObject::connect(dialog, &QMessageBox::finished, dialog, [dialog, save, discard, answered = std::move(answered)] {
        const QAbstractButton* chosen = dialog->clickedButton();
        answered(chosen == save ? CloseAnswer::save : chosen == discard ? CloseAnswer::discard : CloseAnswer::keepEditing);
    });
    dialog->open();
    return dialog;
}

QPushButton* addCancelButton(QMessageBox* box, const QString& text)
{
    QPushButton* cancel = box->addButton(text, QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return cancel;
}

void fitTitle(QMessageBox* box)
{
    // Window managers draw titles bold, most of them in about the application's font.
    QFont font = QApplication::font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int room = widestQuestion - questionTitleAllowance;
    const QString title = box->windowTitle();
    if (metrics.horizontalAdvance(title) > room)
        box->setWindowTitle(metrics.elidedText(title, Qt::ElideMiddle, room));
    const int wanted = std::min(widestQuestion, metrics.horizontalAdvance(box->windowTitle()) + questionTitleAllowance);
    // The message box takes the width its layout needs at least; its text label sets that.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    // Measured in the fonts the style gives the box, which it has only once polished.
    box->ensurePolished();
    label->ensurePolished();
    const QMargins margins = box->layout() ? box->layout()->contentsMargins() : QMargins();
    int iconAndGap = 0;
    if (box->icon() != QMessageBox::NoIcon) {
        const auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
        const int spacing = box->layout() ? std::max(0, box->layout()->spacing()) : 0;
        iconAndGap = icon ? icon->sizeHint().width() + std::max(spacing, 6) : 64;
    }
    const int aside = margins.left() + margins.right() + iconAndGap;
    const int target = std::max(0, wanted - aside);
    // Qt wraps a message box's text only when the box would be wider than its soft limit, and
    // gives the text label no room of its own beyond the minimum set here: a minimum below the
    // text's own width cuts the text at the window's edge. So the label is given the text's whole
    // width when that fits in the widest question, and otherwise a width past the soft limit, at
    // which Qt wraps it.
    label->setWordWrap(false);
    const int natural = label->sizeHint().width();
    const int softLimit = std::min(box->screen() ? box->screen()->availableGeometry().width() / 2 : messageSoftLimit,
                                   messageSoftLimit);
    const int wrapsBeyond = softLimit - aside;
    const int widestLine = std::max(widestQuestion - aside, wrapsBeyond + 1);
    if (natural <= widestLine) {
        label->setMinimumWidth(std::max(target, natural));
        return;
    }
    label->setMinimumWidth(std::max(target, wrapsBeyond + 1));
    // What stands beside the text may take less room than reckoned: past the soft limit for certain.
    if (QLayout* layout = box->layout()) {
        const int missing = softLimit + 1 - layout->totalMinimumSize().width();
        if (missing > 0)
            label->setMinimumWidth(label->minimumWidth() + missing);
    }
}

} // namespace wyvra::ui
