/*
 * Writes log lines to Qt's logging categories and copies each one to the Capture objects alive at
 * that moment. info() and error() both pass through append(), which walks a shared list that
 * captures join on construction and leave on destruction. captureMutex guards that list, and each
 * capture's own mutex guards its lines.
 */
#include "platform/log/Log.h"

#include <algorithm>
#include <vector>

namespace wyvra::log {

Q_LOGGING_CATEGORY(lcCore, "com.orvane.wyvra.core")
Q_LOGGING_CATEGORY(lcAppGroup, "com.orvane.wyvra.appgroup")
Q_LOGGING_CATEGORY(lcAuth, "com.orvane.wyvra.auth")
Q_LOGGING_CATEGORY(lcPasskeys, "com.orvane.wyvra.passkeys")
Q_LOGGING_CATEGORY(lcNetwork, "com.orvane.wyvra.network")

const QLoggingCategory& core() { return lcCore(); }
const QLoggingCategory& appgroup() { return lcAppGroup(); }
const QLoggingCategory& auth() { return lcAuth(); }
const QLoggingCategory& passkeys() { return lcPasskeys(); }
const QLoggingCategory& network() { return lcNetwork(); }

namespace {
std::mutex captureMutex;
// A function-local static is built on first use, so a Capture can register whatever the order of
// static initialisation.
std::vector<Capture*>& captures()
{
    static std::vector<Capture*> list;
    return list;
}
} // namespace

void append(const QString& line)
{
    std::lock_guard guard(captureMutex);
    for (Capture* capture : captures()) {
        // Locks are taken in the order captureMutex, then the capture's own; taking them the other
        // way round elsewhere could deadlock.
        std::lock_guard inner(capture->m_mutex);
        capture->m_lines.append(line);
    }
}

void info(const QLoggingCategory& category, const QString& line)
{
    // Comes before the category check, so captures also get lines of a category that is switched
    // off.
    append(line);
    if (category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).info("%s", qUtf8Printable(line));
}

// Errors go out at Qt's warning level, so that level's switch decides whether they are printed.
void error(const QLoggingCategory& category, const QString& line)
{
    append(line);
    if (category.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, category.categoryName()).warning("%s", qUtf8Printable(line));
}

Capture::Capture()
{
    std::lock_guard guard(captureMutex);
    captures().push_back(this);
}

Capture::~Capture()
{
    // Waits for a running append() to finish, so no line is written to a destroyed capture.
    std::lock_guard guard(captureMutex);
    std::erase(captures(), this);
}

QStringList Capture::lines() const
{
    std::lock_guard guard(m_mutex);
    return m_lines;
}

int Capture::count(const QString& line) const
{
    std::lock_guard guard(m_mutex);
    return int(m_lines.count(line));
}

// Counts lines, not occurrences: a line holding the fragment twice counts once.
int Capture::countContaining(const QString& fragment) const
{
    std::lock_guard guard(m_mutex);
    return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                             [&](const QString& line) { return line.contains(fragment); }));
}

void Capture::clear()
{
    std::lock_guard guard(m_mutex);
    m_lines.clear();
}

} // namespace wyvra::log
