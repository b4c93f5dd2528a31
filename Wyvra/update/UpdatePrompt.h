#pragma once

#include <QCoreApplication>

class QWidget;

namespace wyvra {

class MacUpdateService;

// Presents what the update service publishes over the window `root`: while showUpdateSheet is
// true, the update sheet. Until the update window lands, the sheet is a message that this version
// cannot update itself; closing it sets showUpdateSheet back to false.
class UpdatePrompt final {
    Q_DECLARE_TR_FUNCTIONS(UpdatePrompt)
public:
    // Follows `updater` for as long as `root` lives.
    static void attach(QWidget& root, MacUpdateService& updater);

    static QString notAvailableText();
};

} // namespace wyvra
