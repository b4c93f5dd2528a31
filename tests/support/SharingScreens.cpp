/*
 * Builds three sharing widgets filled with fixed sample data, picked by a state name. The two
 * views get their fields set after construction and then a refresh(); the members sheet takes its
 * data through its constructor and gets none. Each function ends in settleScreen(), so the widget
 * is returned already laid out at the asked size. A state name that no comparison matches is not
 * refused: it gives the plain, filled-in screen.
 */
#include "tests/support/SharingScreens.h"

#include "Wyvra/sharing/SharedContentView.h"
#include "Wyvra/sharing/SharedSessionView.h"
#include "tests/support/ScreenCatalogue.h"

using namespace Qt::StringLiterals;

namespace wyvra::testing {

std::unique_ptr<QWidget> makeJoinSession(const QString& state, QSize size)
{
    auto view = std::make_unique<JoinSessionView>(u"invite"_s, [](qint64) {}, [] {}, nullptr, false);
    SharedSessionService::JoinPreview preview{31, u"Weekend trip to the hills"_s, u"Asha Rao"_s, 3, 8, false, false};
    view->isLoading = state == u"loading"_s;
    if (state == u"member"_s)
        preview.alreadyMember = true;
    if (state == u"full"_s)
        preview.full = true;
    view->isJoining = state == u"joining"_s;
    // A failed lookup leaves the preview unset, so its message stands alone; "join-failed" keeps
    // the preview and adds its message.
    if (state == u"failed"_s)
        view->errorMessage = u"This invite link has expired."_s;
    else
        view->preview = preview;
    if (state == u"join-failed"_s)
        view->errorMessage = u"Couldn't join. Check your connection."_s;
    view->refresh();
    settleScreen(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeSessionMembers(const QString& state, QSize size)
{
    QList<SharedSessionService::Member> members;
    if (state != u"empty"_s) {
        const bool owner = state == u"owner"_s;
        // One member carries the last flag: the first in the owner state, the second in the
        // others, in step with the owner argument given to the sheet.
        members = {{u"u1"_s, u"Asha Rao"_s, std::nullopt, u"owner"_s, owner},
                   {u"u2"_s, u"Bo Lindqvist"_s, std::nullopt, u"member"_s, !owner},
                   {u"u3"_s, u"Chidi"_s, std::nullopt, u"member"_s, false},
                   {u"u4"_s, u"Dara Ó Briain"_s, std::nullopt, u"member"_s, false}};
    }
    // Stays an empty function for the owner; the other states, "empty" included, get a callback
    // that does nothing.
    std::function<void()> leave;
    if (state != u"owner"_s)
        leave = [] {};
    auto view = std::make_unique<SessionMembersSheet>(members, state == u"owner"_s, [](const QString&) {}, leave, [] {});
    settleScreen(*view, size);
    return view;
}

std::unique_ptr<QWidget> makeSharedContent(const QString& state, QSize size)
{
    auto view = std::make_unique<SharedContentView>(u"share"_s, [] {}, nullptr, nullptr, false);
    view->loading = state == u"loading"_s;
    ShareService::Preview preview;
    preview.kind = state == u"document"_s ? u"doc"_s : u"note"_s;
    preview.title = u"Packing list"_s;
    preview.body = state == u"document"_s
        ? u"<h2>Before we leave</h2><p>Check the <b>tickets</b> and the weather.</p><ul><li>Boots</li><li>Rain jacket</li></ul>"_s
        : u"Boots, rain jacket, the small stove and two maps of the valley. Asha brings the tent; Bo the food for the first "
          "two days."_s;
    preview.format = state == u"document"_s ? u"rich"_s : u"plain"_s;
    preview.sharedBy.name = u"Asha Rao"_s;
    // "load-failed" has an error and no preview, while "save-failed" keeps the preview beside its
    // error.
    if (state == u"load-failed"_s) {
        view->errorText = u"Couldn't load this share right now. Check your connection and try again."_s;
    } else {
        view->preview = preview;
        view->saved = state == u"saved"_s;
        view->saving = state == u"saving"_s;
        if (state == u"save-failed"_s)
            view->errorText = u"Couldn't load this share right now. Please try again."_s;
    }
    view->refresh();
    settleScreen(*view, size);
    return view;
}

} // namespace wyvra::testing
