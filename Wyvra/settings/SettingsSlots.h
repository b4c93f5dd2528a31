#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace wyvra {

namespace ui {
class GroupedSection;
}

// The parts of the settings that belong to areas not built yet, one factory each, as the screens'
// slots are: a section of the list (made with the list as parent), the profile row, or a page the
// list pushes. Until its area fills it, a slot shows its title and says that it is not in this
// version yet.
struct SettingsSlots {
    using Section = std::function<ui::GroupedSection*(QWidget* parent)>;
    using Widget = std::function<QWidget*(QWidget* parent)>;

    Widget profileRow;
    Section wyvraSuggests;
    Section voice;
    Section privacy;
    Section updates;
    Widget themePage;
    Widget integrationsPage;
    Widget feedbackPage;

    static SettingsSlots& shared();
    static SettingsSlots placeholders();

    // The pieces the placeholders are made of.
    static ui::GroupedSection* placeholderSection(const QString& header, QWidget* parent);
    static QWidget* placeholderPage(const QString& title, QWidget* parent);
};

} // namespace wyvra
