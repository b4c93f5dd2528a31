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
    const QMargins margins = box->layout() ? box->layout()->contentsMargins() : QMargins();
    const int iconAndGaps = box->icon() == QMessageBox::NoIcon ? 0 : 64;
    const int aside = margins.left() + margins.right() + iconAndGaps;
    const int target = std::max(0, wanted - aside);
    // Qt sizes the box by the label's minimum width with the text on one line and wraps the text
    // only when that is wider than its soft limit, so a minimum below the text's own width would
    // cut the text off instead of wrapping it.
    label->setWordWrap(false);
    const int natural = label->sizeHint().width();
    const int wrapsBeyond = std::min(box->screen() ? box->screen()->availableGeometry().width() / 2 : messageSoftLimit,
                                     messageSoftLimit) - aside;
    if (natural <= target)
        label->setMinimumWidth(target);
    else if (natural > wrapsBeyond)
        label->setMinimumWidth(std::max(target, wrapsBeyond + 1));
    // Otherwise the text alone is wider than the title needs and fits on one line.
}

} // namespace wyvra::ui
