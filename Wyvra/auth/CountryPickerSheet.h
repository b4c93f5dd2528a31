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
// (flag, name, dial code, a check mark at the country chosen now), "Done" to close it without a
// choice. Choosing a row reports the country first and then closes the sheet.
//
// The search field keeps the keyboard: Up and Down (and the page keys) move the highlighted row,
// Enter chooses it. The highlight starts on the current country, and on the first row kept by
// each change of the search.
class CountryPickerSheet final : public QWidget {
    Q_OBJECT
public:
    CountryPickerSheet(QList<Country> countries, std::function<void(const Country&)> onSelect, QWidget* parent = nullptr);
    // `current` (matched by its ISO code) is marked and highlighted first.
    CountryPickerSheet(QList<Country> countries, const Country& current, std::function<void(const Country&)> onSelect,
                       QWidget* parent = nullptr);

    // The countries a search keeps: by English or localized name (ignoring case), by ISO code,
    // or by the digits of the dial code ("+91" and "91" alike). Countries whose dial code is
    // exactly the one typed come first; the rest keep their order.
    static QList<Country> filtered(const QList<Country>& countries, const QString& search);

    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    // What the list shows now.
    const QList<Country>& shown() const;
    // A tap on a row of the list as shown.
    void choose(int row);
    // The row Enter would choose; -1 when the list is empty.
    int highlightedRow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void highlight(int row);

    QList<Country> m_countries;
    QString m_currentId;
    std::function<void(const Country&)> m_onSelect;
    QString m_search;
    QLineEdit* m_searchField;
    QListView* m_list;
    CountryListModel* m_model;
};

} // namespace wyvra
