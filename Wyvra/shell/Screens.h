#pragma once

#include "Wyvra/shell/PendingLanding.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace wyvra {

// The views the root window shows, one factory per slot. The root window owns what a factory
// returns (it is made with the given parent) and destroys it when the slot's screen goes away.
// A slot whose view is not built yet shows a plain placeholder with the screen's title.
//
// A view plugs in by setting its slot once, in Screens.cpp's defaults:
//     screens.login = [](QWidget* parent) { return new LoginView(parent); };
// Callbacks handed to a factory are how the view talks back: call `finished` when the splash is
// done, `close`/`dismiss` when the sheet or cover is to go. They stay valid while the view lives.
struct Screens {
    using Done = std::function<void()>;

    std::function<QWidget*(QWidget* parent, Done finished)> splash;   // over everything at launch
    std::function<QWidget*(QWidget* parent)> login;                   // signed out
    std::function<QWidget*(QWidget* parent)> onboarding;              // signed in, onboarding not completed
    std::function<QWidget*(QWidget* parent)> mainView;                // signed in, onboarding completed
    std::function<QWidget*(QWidget* parent, Done close)> flowSession; // the keyboard's dictation sheet
    std::function<QWidget*(QWidget* parent, const ShareLinkToken& token, Done dismiss)> sharedContent;
    std::function<QWidget*(QWidget* parent, const ShareLinkToken& token, Done dismiss)> sessionInvite;
    std::function<QWidget*(QWidget* parent, const std::optional<QString>& runId)> githubReview;

    // The main view's tabs, each made afresh when its tab is selected (the main view keeps the
    // assistant while the selection moves between its two tabs).
    enum class LibrarySegment { notes, docs, sketch };
    std::function<QWidget*(QWidget* parent)> assistantTab;
    std::function<QWidget*(QWidget* parent, LibrarySegment segment)> library; // its fixed segment
    std::function<QWidget*(QWidget* parent)> imageStudio;
    std::function<QWidget*(QWidget* parent)> settings;                        // the settings stack
    std::function<QWidget*(QWidget* parent)> stickers;

    // The process's screens: the built views where they exist, placeholders elsewhere.
    static Screens& shared();
    // Placeholders in every slot (tests swap single slots for recording views).
    static Screens placeholders();
};

} // namespace wyvra
