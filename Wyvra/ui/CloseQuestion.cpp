#include "Wyvra/ui/CloseQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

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
    QObject::connect(dialog, &QMessageBox::finished, dialog, [dialog, save, discard, answered = std::move(answered)] {
        const QAbstractButton* chosen = dialog->clickedButton();
        answered(chosen == save ? CloseAnswer::save : chosen == discard ? CloseAnswer::discard : CloseAnswer::keepEditing);
    });
    dialog->open();
    return dialog;
}

} // namespace wyvra::ui
