/*
 * Keeps one row in step with the number of accounts in the shared review service. Showing the card
 * starts refresh(), which only makes the service ask; the new count comes back through the
 * service's changed signal and rebuild(), not through the task's result.
 */
#include "Wyvra/github/GithubIntegrationCard.h"

#include "Wyvra/github/GithubReviewService.h"
#include "Wyvra/ui/IntegrationCardLabel.h"
#include "Wyvra/ui/Counted.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace wyvra {

GithubIntegrationCard::GithubIntegrationCard(QWidget* parent)
    : ui::RowButton(parent)
{
    setObjectName(u"card_github"_s);
    setAccessibleName(u"GitHub"_s);
    addChevron();
    connect(&GithubReviewService::shared(), &GithubReviewService::changed, this, &GithubIntegrationCard::rebuild);
    rebuild();
}

QString GithubIntegrationCard::subtitle(qsizetype accounts)
{
    if (accounts > 0)
        return ui::counted(accounts, QCoreApplication::translate("GithubIntegrationCard", "%1 account connected"),
                           QCoreApplication::translate("GithubIntegrationCard", "%1 accounts connected"));
    return QCoreApplication::translate("GithubIntegrationCard", "AI code review on pull requests and commits");
}

void GithubIntegrationCard::rebuild()
{
    // Suspended accounts count too.
    const qsizetype accounts = GithubReviewService::shared().installations.size();
    auto* label = new IntegrationCardLabel(u"GitHub"_s, subtitle(accounts), u"chevron.left.forwardslash.chevron.right"_s,
                                           accounts > 0 ? IntegrationCardLabel::Status::connected : IntegrationCardLabel::Status::none,
                                           this);
    if (m_label) {
        // replaceWidget() hands back the old layout item, which the caller then owns, and leaves
        // the old label alive, so each needs its own delete.
        delete row()->replaceWidget(m_label, label);
        delete m_label;
    } else {
        // The chevron was added before the first rebuild, so index 0 puts the label ahead of it,
        // and the stretch gives the label the spare width.
        row()->insertWidget(0, label, 1);
    }
    m_label = label;
}

void GithubIntegrationCard::showEvent(QShowEvent* event)
{
    ui::RowButton::showEvent(event);
    QCoro::connect(refresh(), this, [] {});
}

// Uses no member of the card, so the card may be destroyed during the await. Every exception ends
// here, and the task itself does not fail.
QCoro::Task<void> GithubIntegrationCard::refresh()
{
    // The service publishes what it got; a failure leaves what it held and shows nothing.
    try {
        QCoro::Task<QList<GithubReviewService::Installation>> listing = GithubReviewService::shared().listInstallations();
        co_await std::move(listing);
    } catch (...) {
    }
}

} // namespace wyvra
