#pragma once

#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/update/MacUpdateView.h"
#include "Wyvra/update/UpdateRecords.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

namespace wyvra {

class MacUpdateService;

// How the update flow reaches the user unasked, on the main window: the update sheet while the
// service asks for it (withdrawn and asked for again while the window did not show it), the
// menu check's alert, the installing overlay, the outcome banner of the previous attempt, the
// check 4 s after start and on each activation after the first 30 s. It holds no update logic.
class MacUpdatePromptModifier final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // Unset: a Qt timer.
        std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
    };

    static constexpr std::chrono::seconds startDelay{4};
    static constexpr std::chrono::seconds activationGrace{30};
    static constexpr std::chrono::seconds sheetLook{1};
    static constexpr std::chrono::seconds sheetRetry{3};

    // Follows `updater` over `root` for as long as `root` lives; starts at once.
    static MacUpdatePromptModifier* attach(QWidget& root, MacUpdateService& updater, Environment environment = {});

    // The window's scene became active again (not its first activation).
    void sceneBecameActive();

    const std::optional<UpdateOutcome>& outcome() const { return m_outcome; }
    bool sheetOnScreen() const { return m_sheetOnScreen; }
    MacInstallingOverlay* overlay() const { return m_overlay; }
    MacUpdateOutcomeBanner* banner() const { return m_banner; }
    QMessageBox* alert() const { return m_alert; }
    Sheet* sheet() const { return m_sheet; }

    // Where the banner stands over a window: centred, its card 12 below the top.
    static void placeBanner(QWidget& banner, const QWidget& root);

    static QString alertTitle(const MenuCheckNotice& notice);
    static QString alertMessage(const MenuCheckNotice& notice);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MacUpdatePromptModifier(QWidget& root, MacUpdateService& updater, Environment environment);

    QCoro::Task<void> sleep(std::chrono::milliseconds duration);
    QCoro::Task<void> start();
    QCoro::Task<void> retryPresentation();
    void showUpdateSheetChanged();
    void presentSheet();
    void menuCheckNoticeChanged();
    void phaseChanged();
    void setOutcome(std::optional<UpdateOutcome> outcome);
    void place();

    QWidget& m_root;
    MacUpdateService& m_updater;
    Environment m_environment;
    QDateTime m_appearedAt;
    std::optional<UpdateOutcome> m_outcome;
    bool m_sheetOnScreen = false;
    QPointer<Sheet> m_sheet;
    QObject* m_sheetContent = nullptr; // compared only, never followed
    QPointer<QMessageBox> m_alert;
    QPointer<MacInstallingOverlay> m_overlay;
    QPointer<MacUpdateOutcomeBanner> m_banner;
};

} // namespace wyvra
