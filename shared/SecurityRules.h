#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// Pure rules, shared by Wyvra and Wyvra Assistant: which text is too sensitive to read or send, and
// which outside data we trust. Every function is stateless, callable from any thread, and answers
// false on input it cannot use. A "character" is a user-perceived character (grapheme cluster).
namespace wyvra::SecurityRules {

using Qt::StringLiterals::operator""_L1;

// Bundle-identifier prefixes of password managers, wallets and authenticators, compared lower-cased.
inline constexpr std::array sensitiveAppPrefixes{
    "com.apple.keychainaccess"_L1, "com.apple.passwords"_L1, "com.apple.passwordsettings"_L1,
    "com.agilebits.onepassword"_L1, "com.1password."_L1, "com.bitwarden."_L1, "com.lastpass."_L1,
    "com.dashlane."_L1, "org.keepassxc."_L1, "org.keepassx."_L1, "com.keepassium."_L1, "com.nordpass."_L1,
    "com.roboform."_L1, "com.enpass."_L1, "in.sinew.enpass"_L1, "com.proton.pass"_L1, "me.proton.pass"_L1,
    "com.coinbase."_L1, "com.ledger."_L1, "io.metamask."_L1, "com.exodus."_L1, "com.trustwallet."_L1,
    "com.electrum."_L1, "org.electrum."_L1, "com.authy."_L1, "com.ente.auth"_L1, "com.google.authenticator"_L1,
    "com.microsoft.authenticator"_L1, "com.apple.systempreferences"_L1};

// Hosts of our own URL scheme that the deep-link router may open (besides an empty host).
inline constexpr std::array allowedDeepLinkHosts{
    "voice-permission"_L1, "voice-capture"_L1, "share"_L1, "session"_L1, "new-note"_L1,
    "ask"_L1, "assistant"_L1, "studio"_L1, "share-inbox"_L1, "settings"_L1};

// Lower-case prefixes of well-known service credentials: OpenAI; Stripe live, test and restricted
// keys; GitHub classic, OAuth and fine-grained tokens; Slack bot and user tokens; Google API keys and
// OAuth access tokens; AWS access key ids; Replicate.
inline constexpr std::array tokenPrefixes{
    "sk-"_L1, "sk_live_"_L1, "sk_test_"_L1, "rk_live_"_L1, "ghp_"_L1, "gho_"_L1, "github_pat_"_L1,
    "xoxb-"_L1, "xoxp-"_L1, "aiza"_L1, "ya29."_L1, "akia"_L1, "r8_"_L1};

inline constexpr qsizetype maxWordLength = 48;

// Standard Base64 of the Ed25519 public key that verifies the word-list manifest. A deployment sets
// it at build time (WYVRA_WORD_LIST_PUBLIC_KEY) to the public half of the backend's signing key;
// unset, it is empty and no manifest verifies.
extern const QStringView wordListPublicKey;

// Standard Base64 of the Ed25519 public key that verifies update manifests and program folders. A
// release build sets it (WYVRA_UPDATE_PUBLIC_KEY) to the public half of the maker's release key;
// unset, it is empty and nothing verifies, so nothing is ever installed.
extern const QStringView updatePublicKey;

bool isSensitiveText(QStringView text);
bool containsCardNumber(QStringView text);
bool passesLuhn(QStringView digits);
bool isSensitiveApp(const std::optional<QString>& bundleIdentifier);
bool looksLikeNumericCode(QStringView text);

// The host is empty or one of allowedDeepLinkHosts, compared exactly and case-sensitively. Pass the
// host as written in the link: QUrl::host() folds case, full-width letters and percent escapes, and
// would let look-alikes through.
bool isAllowedDeepLinkHost(QStringView host);

bool isValidLanguageTag(QStringView tag);
bool isValidWordListPath(QStringView path, QStringView languageCode);
bool isAcceptableWord(QStringView word);

// Ed25519 over exactly `data` (the bytes as downloaded). `signature` is the raw 64-byte signature;
// `publicKey` is strict standard Base64 of the raw 32-byte key.
bool verifyWordListSignature(QByteArrayView data, QByteArrayView signature,
                             QStringView publicKey = wordListPublicKey);

// Ed25519 over exactly `data`; `signature` is strict standard Base64 of the raw 64-byte signature.
// An empty key verifies nothing.
bool verifyUpdateSignature(QByteArrayView data, QStringView signature, QStringView publicKey = updatePublicKey);

} // namespace wyvra::SecurityRules
