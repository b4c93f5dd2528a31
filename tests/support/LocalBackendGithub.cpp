// The local backend's GitHub review: connections, repositories, pull requests, commits, review
// runs and merges, with canned repositories and a canned review.

#include "tests/support/LocalBackend.h"

#include "tests/support/LocalBackendReplies.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace wyvra::testing {

namespace {

constexpr auto patchOfMain = "@@ -1,6 +1,7 @@\n #include <cstdio>\n \n int main(int argc, char** argv)\n {\n-    printf(\"%s\", argv[1]);\n+    if (argc > 1)\n+        std::printf(\"%s\\n\", argv[1]);\n     return 0;\n }\n";
constexpr auto patchOfReadme = "@@ -1,3 +1,4 @@\n # App\n \n-A small app.\n+A small app that prints its first argument.\n+Run it with one argument.\n\\ No newline at end of file\n";

QJsonArray cannedFindings()
{
    return QJsonArray{
        QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"line"_s, 6}, {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"bug"_s},
                    {u"message"_s, u"The newline changes the output format; callers that parse it may break."_s}},
        QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"line"_s, 5}, {u"side"_s, u"LEFT"_s}, {u"severity"_s, u"security"_s},
                    {u"message"_s, u"Passing user input as the format string was unsafe; good that it is gone."_s}},
        QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"line"_s, 6}, {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"warning"_s},
                    {u"message"_s, u"Consider returning 1 when no argument is given."_s}},
        QJsonObject{{u"file"_s, u"README.md"_s}, {u"side"_s, u"RIGHT"_s}, {u"severity"_s, u"info"_s},
                    {u"message"_s, u"The README now describes the behaviour."_s}},
    };
}

} // namespace

void LocalBackend::serveGithub()
{
    // Only looks up the caller; each handler sends the unauthorised reply itself when the result
    // is empty.
    const auto signedInOr401 = [this](const FakeBackend::Request& request) { return caller(request); };

    m_backend.on("GET", "/api/v1/github/installations").handle([this, signedInOr401](const FakeBackend::Request& request) {
        const auto signedIn = signedInOr401(request);
        if (!signedIn)
            return localUnauthorised();
        QJsonArray list;
        // value() gives an empty list for a user without connections and adds no entry to the map,
        // so the reply is then an empty array.
        for (const QJsonObject& entry : m_githubInstallations.value(signedIn->first.id))
            list.append(entry);
        return localJson(200, list);
    });

    m_backend.on("DELETE", QRegularExpression(u"^/api/v1/github/installations/([^/]+)$"_s))
        .handle([this](const FakeBackend::Request& request) {
            const auto signedIn = caller(request);
            if (!signedIn)
                return localUnauthorised();
            // Cutting out the last segment before decoding it keeps an encoded slash inside the id
            // instead of splitting on it.
            const QString id = QUrl::fromPercentEncoding(request.path.section(u'/', -1).toUtf8());
            QList<QJsonObject>& list = m_githubInstallations[signedIn->first.id];
            const auto removed = list.removeIf([&](const QJsonObject& entry) {
                return entry.value(u"installationId"_s).toString() == id;
            });
            // Nothing removed means the id is unknown to this user, so deleting the same
            // connection twice gives 204 first and 404 after.
            if (removed == 0)
                return localMessage(404, u"That GitHub account isn't connected."_s);
            FakeBackend::Response response;
            response.status = 204;
            return response;
        });

    m_backend.on("POST", "/api/v1/github/install/start").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        // The state is a random 64-bit number in base 36, at most 13 digits and lowercase letters,
        // so it passes through a query unchanged. It remembers which user started, which the
        // finish route checks.
        const QString state = QString::number(QRandomGenerator::system()->generate64(), 36);
        m_githubStates.insert(state, signedIn->first.id);
        QUrl page = m_backend.url(u"/fake-github/install"_s);
        page.setQuery(QUrlQuery{{u"state"_s, state}});
        return localJson(200, QJsonObject{{u"installUrl"_s, page.toString()}});
    });

    // Stands for GitHub's installation page: the links lead back into the program.
    m_backend.on("GET", "/fake-github/install").handle([](const FakeBackend::Request& request) {
        const QString state = request.queryItem(u"state"_s);
        // The install link carries all that the finish route needs, the state and an installation
        // id; the cancel link carries a reason in place of the id.
        QUrlQuery installed{{u"ok"_s, u"1"_s}, {u"finish"_s, u"1"_s}, {u"installation_id"_s, u"4242"_s}, {u"state"_s, state}};
        QUrl back(u"wyvra://github/installed"_s);
        back.setQuery(installed);
        QUrl cancelled(u"wyvra://github/installed"_s);
        cancelled.setQuery(QUrlQuery{{u"ok"_s, u"0"_s}, {u"reason"_s, u"unverified"_s}, {u"state"_s, state}});
        FakeBackend::Response response;
        response.headers.append({QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")});
        // Both links go into one arg() call because it fills the two places in a single pass. With
        // chained calls, a percent sequence in the first encoded link could be taken for a
        // placeholder. Escaping for HTML comes after the URL encoding, since the ampersands
        // between query items have to be written as entities inside href.
        response.body = u"<!doctype html><html><head><meta charset=\"utf-8\"><title>Install Wyvra</title></head><body>"
                        "<h1>Install Wyvra on wyvra-demo</h1><p><a id=\"install\" href=\"%1\">Install</a> "
                        "<a id=\"cancel\" href=\"%2\">Cancel</a></p></body></html>"_s
                            .arg(back.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                 cancelled.toString(QUrl::FullyEncoded).toHtmlEscaped())
                            .toUtf8();
        return response;
    });

    // Refusals here are 200 replies with ok false and a reason, so a client has to read the body
    // and not just the status. The checks run in a fixed order: unknown state, wrong user, then
    // missing installation id.
    m_backend.on("POST", "/api/v1/github/install/finish").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        const QString state = body.value(u"state"_s).toString();
        const QString installationId = body.value(u"installationId"_s).toString();
        if (!m_githubStates.contains(state))
            return localJson(200, QJsonObject{{u"ok"_s, false}, {u"reason"_s, u"expired"_s}});
        // take() removes the state as it reads it, so it works once. A wrong user or a missing
        // installation id uses it up too, and the next try with it gets "expired".
        if (m_githubStates.take(state) != signedIn->first.id)
            return localJson(200, QJsonObject{{u"ok"_s, false}, {u"reason"_s, u"mismatch"_s}});
        if (installationId.isEmpty())
            return localJson(200, QJsonObject{{u"ok"_s, false}, {u"reason"_s, u"missing"_s}});
        QList<QJsonObject>& list = m_githubInstallations[signedIn->first.id];
        // Dropping an entry with the same installation id first keeps one entry per installation.
        // Connecting 4242 again therefore moves it to the end of the list with a new id and
        // creation time.
        list.removeIf([&](const QJsonObject& entry) { return entry.value(u"installationId"_s).toString() == installationId; });
        // The counter is shared with the review runs, so the numbers of either kind can have gaps:
        // gh-1 may be followed by run-2 and gh-3.
        list.append(QJsonObject{{u"id"_s, u"gh-%1"_s.arg(m_nextGithubId++)},
                                {u"installationId"_s, installationId},
                                {u"accountLogin"_s, u"wyvra-demo"_s},
                                {u"accountType"_s, u"Organization"_s},
                                {u"repositorySelection"_s, u"all"_s},
                                {u"createdAt"_s, localNow()}});
        return localJson(200, QJsonObject{{u"ok"_s, true}});
    });

    m_backend.on("GET", QRegularExpression(u"^/api/v1/github/installations/([^/]+)/repos$"_s))
        .handle([this](const FakeBackend::Request& request) {
            const auto signedIn = caller(request);
            if (!signedIn)
                return localUnauthorised();
            // Counted from the end, the second segment is the id: ".../installations/4242/repos"
            // gives "4242".
            const QString id = QUrl::fromPercentEncoding(request.path.section(u'/', -2, -2).toUtf8());
            const QList<QJsonObject> list = m_githubInstallations.value(signedIn->first.id);
            const auto found = std::find_if(list.cbegin(), list.cend(), [&](const QJsonObject& entry) {
                return entry.value(u"installationId"_s).toString() == id;
            });
            if (found == list.cend())
                return localMessage(404, u"That GitHub account isn't connected."_s);
            const QString owner = found->value(u"accountLogin"_s).toString();
            QJsonArray repos;
            // "broken" is listed like the others, but its pull requests answer 500 and its reviews
            // end as failed, which lets a client reach those error paths by choosing it.
            for (const QString& repo : {u"app"_s, u"website"_s, u"broken"_s})
                repos.append(QJsonObject{{u"owner"_s, owner}, {u"repo"_s, repo}});
            return localJson(200, repos);
        });

    // Static because the handler runs after serveGithub has returned; a local expression would be
    // gone by then. The same expression both selects the route and captures owner, repository and
    // kind of list.
    static const QRegularExpression repoList(u"^/api/v1/github/repos/([^/]+)/([^/]+)/(pulls|commits)$"_s);
    m_backend.on("GET", repoList).handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        const auto match = repoList.match(request.path);
        const QString owner = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
        const QString repo = QUrl::fromPercentEncoding(match.captured(2).toUtf8());
        // Only the presence of the id is checked; it isn't compared with the user's connections.
        if (request.queryItem(u"installationId"_s).isEmpty())
            return localMessage(400, u"Choose a GitHub account first."_s);
        // Commits are answered before the check for "broken", so that repository still lists its
        // commits.
        if (match.captured(3) == u"commits"_s) {
            QJsonArray commits;
            const char* const messages[] = {"Print a newline after the argument", "Describe the app in the README",
                                            "First version"};
            for (int i = 0; i < 3; ++i) {
                // Four hex digits repeated ten times fill the 40 characters of a hash: i = 1 gives
                // 0xabc1, so "abc1" ten times. The dates step back a day at a time, newest first.
                QJsonObject commit{{u"sha"_s, QString::fromLatin1(QByteArray::number(0xabc0 + i, 16).repeated(10).left(40))},
                                   {u"message"_s, QString::fromLatin1(messages[i])},
                                   {u"committedAt"_s, QDateTime::currentDateTimeUtc().addDays(-i).toString(Qt::ISODate)}};
                // The oldest commit has no authorLogin, so a client has to cope with the field
                // being absent.
                if (i != 2)
                    commit.insert(u"authorLogin"_s, u"ada"_s);
                commits.append(commit);
            }
            return localJson(200, commits);
        }
        if (repo == u"broken"_s)
            return localMessage(500, u"GitHub is not answering."_s);
        QJsonArray pulls;
        // The key has to be built as in the merge route, decoded owner, slash, decoded repository,
        // or merged pull requests would stay in the list.
        const QList<qint64> merged = m_githubMerged.value(owner + u'/' + repo);
        for (qint64 number : {1, 2}) {
            if (merged.contains(number))
                continue;
            pulls.append(QJsonObject{{u"number"_s, number},
                                     {u"title"_s, number == 1 ? u"Print a newline after the argument"_s
                                                              : u"Rewrite the README"_s},
                                     {u"headSha"_s, QString(40, QChar(u'a' + int(number)))},
                                     {u"baseRef"_s, u"main"_s},
                                     {u"headRef"_s, number == 1 ? u"newline"_s : u"readme"_s},
                                     {u"updatedAt"_s, QDateTime::currentDateTimeUtc().addSecs(-3600 * number).toString(Qt::ISODate)}});
        }
        return localJson(200, pulls);
    });

    static const QRegularExpression mergePath(u"^/api/v1/github/repos/([^/]+)/([^/]+)/pulls/(\\d+)/merge$"_s);
    m_backend.on("POST", mergePath).handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        const auto match = mergePath.match(request.path);
        const QString key = QUrl::fromPercentEncoding(match.captured(1).toUtf8()) + u'/'
                            + QUrl::fromPercentEncoding(match.captured(2).toUtf8());
        const qint64 number = match.captured(3).toLongLong();
        const QString method = request.json().object().value(u"mergeMethod"_s).toString();
        if (method != u"merge"_s && method != u"squash"_s && method != u"rebase"_s)
            return localMessage(422, u"Choose merge, squash or rebase."_s);
        // A conflict is a 200 reply with merged false. It returns before the number is recorded,
        // so the pull request stays open in the list.
        if (key.endsWith(u"/website"_s) && number == 2)
            return localJson(200, QJsonObject{{u"merged"_s, false}, {u"sha"_s, u""_s},
                                              {u"message"_s, u"Merge conflict between base and head."_s}});
        // This record is what makes the pull request vanish from the next pulls list. It isn't
        // tied to a user, so the others see the merge as well.
        m_githubMerged[key].append(number);
        return localJson(200, QJsonObject{{u"merged"_s, true}, {u"sha"_s, QString(40, u'f')},
                                          {u"message"_s, u"Pull Request successfully merged"_s}});
    });

    m_backend.on("POST", "/api/v1/github/review").handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QJsonObject body = request.json().object();
        // Either key is enough, and only its presence counts; the value doesn't change the canned
        // result.
        if (!body.contains(u"prNumber"_s) && !body.contains(u"commitSha"_s))
            return localMessage(400, u"Choose a pull request or a commit to review."_s);
        // The last field counts the fetches and has to start at 0, since the status route derives
        // the progress from it. Nothing runs in the background.
        GithubRun run{u"run-%1"_s.arg(m_nextGithubId++), signedIn->first.id, body.value(u"owner"_s).toString(),
                      body.value(u"repo"_s).toString(), 0};
        m_githubRuns.append(run);
        return localJson(200, QJsonObject{{u"runId"_s, run.id}});
    });

    m_backend.on("GET", QRegularExpression(u"^/api/v1/github/review/([^/]+)$"_s)).handle([this](const FakeBackend::Request& request) {
        const auto signedIn = caller(request);
        if (!signedIn)
            return localUnauthorised();
        const QString id = QUrl::fromPercentEncoding(request.path.section(u'/', -1).toUtf8());
        // The user is part of the match, so someone else's run gets the same 404 as one that
        // doesn't exist. The iterator isn't const because the fetch count is raised through it.
        const auto run = std::find_if(m_githubRuns.begin(), m_githubRuns.end(), [&](const GithubRun& candidate) {
            return candidate.id == id && candidate.userId == signedIn->first.id;
        });
        if (run == m_githubRuns.end())
            return localMessage(404, u"That review doesn't exist."_s);
        // Progress comes from polling and not from time: fetch 1 answers "queued", fetch 2
        // "running", and from fetch 3 on the final state, which then stays. Counting before the
        // comparison is what makes the first fetch number 1.
        ++run->fetches;
        QJsonObject answer{{u"id"_s, run->id}, {u"filesReviewed"_s, 0}, {u"filesSkipped"_s, 0}, {u"postedToGithub"_s, false}};
        if (run->fetches < 3) {
            answer.insert(u"status"_s, run->fetches == 1 ? u"queued"_s : u"running"_s);
        } else if (run->repo == u"broken"_s) {
            answer.insert(u"status"_s, u"failed"_s);
            answer.insert(u"errorMessage"_s, u"The diff was too large to review."_s);
        } else {
            answer.insert(u"status"_s, u"complete"_s);
            answer.insert(u"summary"_s, u"**Two files changed.** The argument is now printed safely, with a newline.\n\n"
                                        "- One behaviour change to check\n- One suggestion"_s);
            answer.insert(u"findings"_s, cannedFindings());
            answer.insert(u"filePatches"_s,
                          QJsonArray{QJsonObject{{u"file"_s, u"src/main.cpp"_s}, {u"patch"_s, QString::fromLatin1(patchOfMain)}},
                                     QJsonObject{{u"file"_s, u"README.md"_s}, {u"patch"_s, QString::fromLatin1(patchOfReadme)}}});
            // Replaces the 0 set above and has to match the number of patches sent.
            answer.insert(u"filesReviewed"_s, 2);
        }
        return localJson(200, answer);
    });

    m_backend.on("POST", "/api/v1/github/assist").handle([this](const FakeBackend::Request& request) {
        if (!caller(request))
            return localUnauthorised();
        const QString message = request.json().object().value(u"message"_s).toString();
        // Echoes the last line of the message, cut to 120 characters, so whatever comes before the
        // last newline is left out: "context\nHow many?" gives "How many?". The count of pull
        // requests is fixed text and doesn't follow merges.
        return localJson(200, QJsonObject{{u"reply"_s, u"wyvra-demo/app has 2 open pull requests. (You asked: %1)"_s.arg(
                                                           message.section(u'\n', -1).left(120))}});
    });
}

} // namespace wyvra::testing
