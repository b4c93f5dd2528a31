#pragma once

#include "platform/json/JsonValue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace wyvra {

// The personal values the keyboard offers in forms, as the backend lists them, with the user's
// choice to stop offering a value found in a file (shown at once, undone when the save fails).
class ProfileValuesModel final : public QObject {
    Q_OBJECT
public:
    struct Row {
        QString id;
        QString kind;
        QString value;
        std::optional<QString> label;
        QString source;
        std::optional<QString> sourceName;
        bool hidden = false;
        friend bool operator==(const Row&, const Row&) = default;
    };

    using QObject::QObject;

    const QList<Row>& rows() const { return m_rows; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const QSet<QString>& busy() const { return m_busy; }

    QCoro::Task<void> load();
    QCoro::Task<void> setHidden(Row row, bool hidden);
    static std::optional<Row> parseRow(const json::Value& entry);
    void setRowsForPicture(QList<Row> rows, std::optional<QString> errorMessage);

Q_SIGNALS:
    void changed();

private:
    void setRowHidden(const QString& id, bool hidden);

    QList<Row> m_rows;
    std::optional<QString> m_errorMessage;
    QSet<QString> m_busy;
};

} // namespace wyvra
