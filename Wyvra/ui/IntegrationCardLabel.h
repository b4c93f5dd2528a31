#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace wyvra {

// The face of a connected service's card: a symbol tile, the title over one line of subtitle, and
// a status pill. Shared by the provider cards and the GitHub card.
class IntegrationCardLabel final : public QWidget {
    Q_OBJECT
public:
    enum class Status { none, connected, unavailable, needsReconnect };

    IntegrationCardLabel(const QString& title, const QString& subtitle, const QString& systemImage, Status status,
                         QWidget* parent = nullptr);
    Status status() const { return m_status; }
    QString subtitle() const;
    // The pill's text; empty for none.
    static QString pillText(Status status);

private:
    void restyle();

    Status m_status;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_pill = nullptr;
};

} // namespace wyvra
