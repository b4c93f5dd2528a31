#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace wyvra {

// The user's own sign-out: what is pending goes to the server first, and the local library is
// deleted only once the server holds it. When some documents could not be uploaded, the user is
// told how many and may stay signed in; signing out anyway deletes them.
class SignOutFlow final {
public:
    // Runs over `parent` (its question is a child of it). `signedOut` is called after the sign-out,
    // when there was one.
    static QCoro::Task<void> run(QPointer<QWidget> parent, std::function<void()> signedOut = {});
    // The question when `pending` documents are not on the server.
    static QString pendingMessage(int pending);
    // True while a run waits for the server or the user.
    static bool isRunning();
};

} // namespace wyvra
