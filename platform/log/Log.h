#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <mutex>

// One line per event, with the bracketed component prefix in the text itself:
//   log::error(log::core(), u"[SharedKeychain] write failed for %1 (%2)"_s.arg(key).arg(status));
// A secret never goes into a line: log the key or account, never the value.
namespace wyvra::log {

// Categories under com.orvane.wyvra.
const QLoggingCategory& core();
const QLoggingCategory& appgroup();
const QLoggingCategory& auth();
const QLoggingCategory& passkeys();
const QLoggingCategory& network();

void info(const QLoggingCategory& category, const QString& line);
void error(const QLoggingCategory& category, const QString& line);

// Collects every line written while it lives (tests read what was logged).
class Capture final {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    QStringList lines() const;
    int count(const QString& line) const;
    int countContaining(const QString& fragment) const;
    void clear();

private:
    friend void append(const QString& line);
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace wyvra::log
