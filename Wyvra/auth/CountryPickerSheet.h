#pragma once

#include "Wyvra/auth/Country.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QListView;

namespace wyvra {

class CountryListModel;

// The sheet that picks the country of a phone number: a search field over the list of countries
// (flag, name, dial code), "Done" to close it without a choice. Choosing a row reports the country
// first and then closes the sheet.
class CountryPickerSheet final : public QWidget {
    Q_OBJECT
public:
    CountryPickerSheet(QList<Country> countries, std::function<void(const Country&)> onSelect, QWidget* parent = nullptr);

    // The countries a search keeps, in their order: by English or localized name (ignoring case),
    // by ISO code, or by the digits of the dial code ("+91" and "91" alike).
    static QList<Country> filtered(const QList<Country>& countries, const QString& search);

    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    // What the list shows now.
    const QList<Country>& shown() const;
    // A tap on a row of the list as shown.
    void choose(int row);

private:
    QList<Country> m_countries;
    std::function<void(const Country&)> m_onSelect;
    QString m_search;
    QLineEdit* m_searchField;
    QListView* m_list;
    CountryListModel* m_model;
};

} // namespace wyvra
