#pragma once

#include "platform/keychain/Keychain.h"

#include <QString>

#include <optional>

// Small secrets (the session token, the user's own provider keys) in the keychain access group
// that Wyvra and Wyvra Assistant share. A program that may not use the group (-34018) switches,
// once and for good, to its own keychain and repeats the call there.
namespace wyvra::SharedKeychain {

using platform::OSStatus;

inline constexpr auto teamPrefix = "Q4TLX7MZ2R";
inline constexpr auto accessGroup = "Q4TLX7MZ2R.com.orvane.wyvra.shared";
inline constexpr auto service = "com.orvane.wyvra.shared";
inline constexpr auto tokenKey = "auth_jwt";

// The result of a read.
class Read final {
public:
    enum class Kind { value, failed, absent, locked };

    static Read value(QString text) { return Read(Kind::value, std::move(text), 0); }
    // 0 when the item was found but holds no valid UTF-8 text.
    static Read failed(OSStatus status) { return Read(Kind::failed, {}, status); }
    static Read absent() { return Read(Kind::absent, {}, 0); }
    static Read locked() { return Read(Kind::locked, {}, 0); }

    Kind kind() const { return m_kind; }
    bool isValue() const { return m_kind == Kind::value; }
    const QString& text() const { return m_text; }   // the value's text
    OSStatus status() const { return m_status; }     // the failure's status

    friend bool operator==(const Read&, const Read&) = default;

private:
    Read(Kind kind, QString text, OSStatus status) : m_kind(kind), m_text(std::move(text)), m_status(status) {}

    Kind m_kind;
    QString m_text;
    OSStatus m_status;
};

Read read(const QString& key);
// True when the item now holds the value.
bool write(const QString& value, const QString& key);
// `delete` in other languages; a keyword here.
void remove(const QString& key);

// Whether calls name the access group: unknown until a group call answers, false for good after -34018.
std::optional<bool> groupAvailable();
void resetForTesting();

} // namespace wyvra::SharedKeychain
