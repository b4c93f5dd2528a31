#pragma once

#include <QString>

#include <functional>

class QStackedLayout;
class QWidget;

namespace wyvra {

namespace ui {
class ContentButton;
}

// Parts the share-link and shared-chat sheets build alike.
namespace sharing {

// A sheet's frame: a bar with its title and one leading button that calls `tapped`, over a stack of
// pages filling the rest (loading, failure, content, in that order by custom).
QStackedLayout* sheetStack(QWidget* sheet, const QString& title, const QString& buttonTitle, const char* buttonName,
                           std::function<void()> tapped);

// The small accent-tinted button of a failure page ("Try Again").
ui::ContentButton* tintedButton(const QString& title, const char* name, QWidget* parent);

} // namespace sharing

} // namespace wyvra
