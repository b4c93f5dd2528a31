#pragma once

#include "Wyvra/ui/GroupedList.h"

#include <QCoro/QCoroTask>

namespace wyvra {

class IntegrationCardLabel;

// GitHub's row of the integrations hub: how many accounts are connected, from the shared review
// service; each time it comes on screen it asks for the accounts again. Pressing it leads to the
// accounts page (the hub pushes it).
class GithubIntegrationCard final : public ui::RowButton {
    Q_OBJECT
public:
    explicit GithubIntegrationCard(QWidget* parent = nullptr);

    // The label's subtitle and status for this many accounts.
    static QString subtitle(qsizetype accounts);
    const IntegrationCardLabel* label() const { return m_label; }
    // The accounts asked for on the last appearance; tests wait on it.
    QCoro::Task<void> refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    IntegrationCardLabel* m_label = nullptr;
};

} // namespace wyvra
