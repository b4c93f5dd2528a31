/*
 * Builds the keyboard language screens in a named state for tests. A state name picks the picker's
 * presentation, its chosen languages and, for two states, a search text. The settings states are
 * pushed onto a SettingsStack, the others are returned bare. Each screen gets its state first and
 * goes through settleScreen() last, and the caller owns the widget that comes back.
 */
#include "tests/support/KeyboardScreens.h"
#include "tests/support/ScreenCatalogue.h"

#include "Wyvra/keyboard/LanguageCard.h"
#include "Wyvra/keyboard/LanguagesPickerView.h"
#include "Wyvra/settings/SettingsStack.h"
#include "Wyvra/ui/SystemColors.h"

#include <QCoreApplication>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

namespace Picker = KeyboardLanguagePicker;
using Presentation = LanguagesPickerView::Presentation;


// Shared by the states with languages on offer; the plain settings state passes an empty context
// instead.
Picker::Context everyLanguage()
{
    Picker::Context context;
    context.showHidden = true;
    context.offersIndian = true;
    context.region = u"IN"_s;
    return context;
}

// A plain page on the grouped background, as the home screen holds the card.
class CardHost final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ui::SystemColors::current().groupedBackground); }
};

} // namespace

std::unique_ptr<QWidget> makeKeyboardLanguages(const QString& state, QSize size)
{
    if (state == u"settings"_s) {
        auto stack = std::make_unique<SettingsStack>(new QWidget, u"Settings"_s);
        stack->push(new LanguagesPickerView(Presentation::settings, {}), u"Keyboard languages"_s);
        settleScreen(*stack, size);
        return stack;
    }
    // The two starting points differ in the list alone: four languages here, English by itself in
    // the next.
    const Picker::State chosen{{u"en"_s, u"hi"_s, u"ta"_s, u"de"_s}, false, u"hi"_s};
    const Picker::State fresh{{u"en"_s}, false, u"hi"_s};
    if (state == u"settings-chosen"_s || state == u"editing"_s) {
        auto* view = new LanguagesPickerView(Presentation::settings, everyLanguage(), chosen, std::nullopt, {});
        view->setEditing(state == u"editing"_s);
        auto stack = std::make_unique<SettingsStack>(new QWidget, u"Settings"_s);
        stack->push(view, u"Keyboard languages"_s);
        settleScreen(*stack, size);
        return stack;
    }
    // Any name not matched so far, including search and no-match, takes the card presentation.
    const Presentation presentation = state == u"onboarding"_s ? Presentation::onboarding : Presentation::card;
    const Picker::Signals deviceSignals{{u"hi_IN"_s}, {u"en-IN"_s}, u"IN"_s};
    auto view = std::make_unique<LanguagesPickerView>(presentation, everyLanguage(), fresh, deviceSignals, std::function<void(bool)>());
    if (state == u"search"_s)
        view->setQuery(u"ben"_s);
    else if (state == u"no-match"_s)
        view->setQuery(u"klingon"_s);
    // Comes after the query, so the size is settled with the filtered list in place.
    settleScreen(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeLanguageCard(const QString&, QSize size)
{
    auto host = std::make_unique<CardHost>();
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(16, 16, 16, 16);
    // The host is the card's parent and so deletes it.
    column->addWidget(new LanguageCard([] {}, [] {}, host.get()));
    column->addStretch(1);
    settleScreen(*host, size);
    return host;
}

} // namespace wyvra::testing
