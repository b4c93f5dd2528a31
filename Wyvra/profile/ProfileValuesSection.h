#pragma once

#include "Wyvra/profile/ProfileValuesModel.h"
#include "Wyvra/ui/GroupedList.h"

#include <QPointer>

namespace wyvra {

// "Offered in Forms": the values of a ProfileValuesModel (watched, not owned), each with where it
// came from, and a switch for those found in files. Absent while there are none.
class ProfileValuesSection final : public ui::GroupedSection {
    Q_OBJECT
public:
    explicit ProfileValuesSection(ProfileValuesModel* model, QWidget* parent = nullptr);

    static QString kindLabel(const QString& kind);
    static QString sourceLine(const ProfileValuesModel::Row& row);

private:
    void rebuild();

    QPointer<ProfileValuesModel> m_model;
    QList<QPointer<QWidget>> m_rows;
    ui::Tints m_tints;
};

} // namespace wyvra
