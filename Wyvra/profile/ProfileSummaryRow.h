#pragma once

#include "Wyvra/auth/AuthRecords.h"
#include "Wyvra/ui/GroupedList.h"

#include <QImage>
#include <QString>

#include <optional>

namespace wyvra {

// The settings list's first row: the user's picture, name and e-mail or phone; it opens the
// profile page.
class ProfileSummaryRow final : public ui::RowButton {
    Q_OBJECT
public:
    explicit ProfileSummaryRow(QWidget* parent = nullptr);

    static QString title(const std::optional<QString>& profileName, const std::optional<AuthUser>& account);
    static std::optional<QString> subtitle(const std::optional<QString>& profileName, const std::optional<AuthUser>& account);
    static QString initials(const std::optional<QString>& profileName, const std::optional<AuthUser>& account);

    const std::optional<QImage>& avatarImage() const { return m_avatarImage; }
    // Reads the picture file again (each time the row comes on screen).
    void loadAvatar();
    void openProfile();

Q_SIGNALS:
    void avatarLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::optional<QImage> m_avatarImage;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    ui::Tints m_tints;
};

} // namespace wyvra
