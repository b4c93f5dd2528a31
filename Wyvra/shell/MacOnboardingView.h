#pragma once

#include "Wyvra/ui/Tints.h"

#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace wyvra {

namespace ui {
class ContentButton;
}
class NeedHelpLink;

// The one-page welcome shown after the first sign-in until the user presses "Get Started": three
// feature rows and the offer to switch on Wyvra Suggests, the helper's writing checks in every
// application, which need the desktop's accessibility support. The page follows the helper
// through what it writes into the app group (heartbeat, accessibility state) and its status
// notifications. "Get Started" always completes the onboarding, with or without the helper.
class MacOnboardingView final : public QWidget {
    Q_OBJECT
public:
    enum class WyvraSuggestsSetup { off, waitingForGrant, on, didNotStart };

    static constexpr double freshHeartbeatSeconds = 10;
    static constexpr std::chrono::seconds helperStartCheckDelay{20};

    // What the page asks of the rest of the application; the shell's screens wire them up (the
    // helper keeper starts the helper, speech asks its permission). Left empty: completing sets
    // the shell's OnboardingFlag and nothing else happens.
    struct Actions {
        std::function<void()> enableWyvraSuggests;        // after the switch was turned on
        std::function<void()> requestSpeechAuthorization; // its answer is not needed
        std::function<void()> completeOnboarding;         // sets OnboardingFlag
    };

    explicit MacOnboardingView(Actions actions = {}, QWidget* parent = nullptr);

    bool hasCompletedOnboarding() const;
    WyvraSuggestsSetup wyvraSuggestsSetup() const { return m_wyvraSuggestsSetup; }
    int wyvraSuggestsAttempt() const { return m_wyvraSuggestsAttempt; }

    // The Enable button (also "Try Again").
    void enable();
    // 20 s after Enable: a helper that wrote no fresh heartbeat did not start.
    void checkHelperStarted(int attempt);
    // On appearance and on every status notice of the helper.
    void refreshWyvraSuggestsSetup();
    void openAccessibilitySettings();
    void getStarted();

    // How delayed steps run (tests run them by hand); the default is a main-thread timer.
    using Scheduler = std::function<void(std::chrono::milliseconds, QObject* context, std::function<void()>)>;
    static void setSchedulerForTesting(Scheduler scheduler);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setSetup(WyvraSuggestsSetup setup);
    void restyle();
    void fitSpacing();

    Actions m_actions;
    WyvraSuggestsSetup m_wyvraSuggestsSetup = WyvraSuggestsSetup::off;
    int m_wyvraSuggestsAttempt = 0;

    ui::ContentButton* m_enableButton = nullptr;
    QLabel* m_didNotStart = nullptr;
    ui::ContentButton* m_settingsButton = nullptr;
    QLabel* m_busLine = nullptr;
    ui::Tints m_labels;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
    QSpacerItem* m_topSpace = nullptr;
};

} // namespace wyvra
