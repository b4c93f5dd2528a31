/*
 * Holds the list of personal values fetched from the backend and sends the user's choice to hide
 * or offer one. load() replaces the list only once the whole answer has been read, while
 * setHidden() changes the row first and turns it back if the save fails. Both may outlive the
 * model during their wait and check a QPointer before touching it again. changed() tells observers
 * to read the rows, the busy ids and the error anew.
 */
#include "Wyvra/profile/ProfileValuesModel.h"

#include "Wyvra/cloudai/CloudAIServiceKeyboardProfile.h"
#include "Wyvra/profile/ProfileRequests.h"

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace wyvra {

std::optional<ProfileValuesModel::Row> ProfileValuesModel::parseRow(const json::Value& entry)
{
    const auto key = json::textMember(entry, "key");
    const auto kind = json::textMember(entry, "kind");
    const auto value = json::textMember(entry, "value");
    const auto source = json::textMember(entry, "source");
    // These four texts are required; "label" and "sourceName" may be missing.
    if (!key || !kind || !value || !source)
        return std::nullopt;
    // The account's own name pieces are already in the profile.
    if (*source == u"account"_s && (*kind == u"givenName"_s || *kind == u"familyName"_s))
        return std::nullopt;
    Row row{*key, *kind, *value, json::textMember(entry, "label"), *source, json::textMember(entry, "sourceName"), false};
    // A missing or non-boolean "hidden" leaves the row offered.
    if (const auto hidden = entry.find("hidden"); hidden != entry.end() && hidden->is_boolean())
        row.hidden = hidden->get<bool>();
    return row;
}

QCoro::Task<void> ProfileValuesModel::load()
{
    QPointer<ProfileValuesModel> self(this);
    auto sending = ProfileRequests::sendForSuccess(u"/api/v1/user/profile-values"_s, "GET");
    const std::optional<QByteArray> body = co_await std::move(sending);
    // A failed load keeps the present rows and sends no signal.
    if (!self || !body)
        co_return;
    const std::optional<json::Value> object = ProfileRequests::object(*body);
    if (!object)
        co_return;
    const auto values = object->find("values");
    if (values == object->end() || !values->is_array())
        co_return;
    QList<Row> rows;
    for (const auto& entry : *values) {
        // An entry that is no object discards the whole answer, whereas an object parseRow() turns
        // down is merely left out.
        if (!entry.is_object())
            co_return;
        if (std::optional<Row> row = parseRow(entry))
            rows << std::move(*row);
    }
    m_rows = std::move(rows);
    Q_EMIT changed();
}

void ProfileValuesModel::setRowHidden(const QString& id, bool hidden)
{
    for (Row& row : m_rows) {
        // Finding no match is fine: a reload during a save may have dropped the row.
        if (row.id == id) {
            row.hidden = hidden;
            return;
        }
    }
}

// `row` is taken by value, so its id stays usable after the wait even if the list has been
// replaced.
QCoro::Task<void> ProfileValuesModel::setHidden(Row row, bool hidden)
{
    const json::Value body = {{"key", row.id}, {"hidden", hidden}};
    std::optional<platform::UrlRequest> request = ProfileRequests::make(u"/api/v1/user/profile-values/hidden"_s, "PUT", body);
    // Checked before any state changes, so nothing has to be undone when no request can be built.
    if (!request)
        co_return;
    QPointer<ProfileValuesModel> self(this);
    // While the id is in this set, the section shows the row's switch disabled.
    m_busy.insert(row.id);
    m_errorMessage.reset();
    setRowHidden(row.id, hidden);
    Q_EMIT changed();
    auto sending = ProfileRequests::send(std::move(*request));
    const std::optional<platform::UrlDataResult> answer = co_await std::move(sending);
    if (!self)
        co_return;
    m_busy.remove(row.id);
    if (answer && answer->response.isSuccess()) {
        CloudAIService::fetchKeyboardProfile();
        Q_EMIT changed();
        co_return;
    }
    // The row of the list as it stands now (a reload may have replaced it).
    setRowHidden(row.id, !hidden);
    m_errorMessage = QCoreApplication::translate("ProfileValuesSection", "Couldn't save that. Check your connection and try again.");
    Q_EMIT changed();
}

void ProfileValuesModel::setRowsForPicture(QList<Row> rows, std::optional<QString> errorMessage)
{
    m_rows = std::move(rows);
    m_errorMessage = std::move(errorMessage);
    Q_EMIT changed();
}

} // namespace wyvra
