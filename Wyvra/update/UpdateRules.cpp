/*
 * Ranks versions, judges download addresses, builds the text that a signature covers and derives
 * file names, all without stored state. compareVersions() splits both texts at the dots,
 * readPiece() parses each piece and comparePieces() ranks them pair by pair. isSigned() rebuilds
 * its bytes through signedText(), so a change to that format invalidates existing signatures.
 */
#include "Wyvra/update/UpdateRules.h"

#include "shared/SecurityRules.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <gnu/libc-version.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace wyvra::UpdateRules {

namespace {

// One piece between dots, blanks around it trimmed: whatever precedes the first ASCII digit is
// dropped ("v2" is 2, "rc1" is 1), then its number and what follows it. Only ASCII digits count.
// The updater keeps the same rule in its own code (Wyvra_Updater/Versions.cpp).
struct VersionPiece {
    quint64 number = 0;
    bool preRelease = false; // something follows the number
    QString label;           // the ASCII letters that follow, lower-cased
    quint64 labelNumber = 0; // the digits that follow
};

bool isAsciiDigit(QChar c)
{
    // QChar::isDigit() would also accept digits of other scripts, for which the subtraction in
    // addDigit() gives wrong values.
    return c >= u'0' && c <= u'9';
}

// Large numbers stop growing rather than wrap.
void addDigit(quint64& value, QChar digit)
{
    // The bound leaves room for a further digit of 9; past it, digits are ignored.
    if (value <= (std::numeric_limits<quint64>::max() - 9) / 10)
        value = value * 10 + quint64(digit.unicode() - u'0');
}

// "v2rc10" gives number 2, label "rc" and label number 10. Letters and digits after the number are
// collected separately, so "1b2c3" has label "bc" and label number 23. A piece without digits,
// such as "beta", reads as a plain 0.
VersionPiece readPiece(QStringView piece)
{
    VersionPiece read;
    piece = piece.trimmed();
    qsizetype at = 0;
    while (at < piece.size() && !isAsciiDigit(piece[at]))
        ++at;
    for (; at < piece.size() && isAsciiDigit(piece[at]); ++at)
        addDigit(read.number, piece[at]);
    read.preRelease = at < piece.size();
    for (; at < piece.size(); ++at) {
        const QChar c = piece[at];
        if (isAsciiDigit(c))
            addDigit(read.labelNumber, c);
        else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            read.label += c.toLower();
    }
    return read;
}

// Each field counts only when those before it are equal: 2b10 is newer than 2b2 by number, and
// 2rc1 is newer than 2b10 by label.
int comparePieces(const VersionPiece& a, const VersionPiece& b)
{
    if (a.number != b.number)
        return a.number < b.number ? -1 : 1;
    if (a.preRelease != b.preRelease)
        return a.preRelease ? -1 : 1; // a release is newer than its pre-releases
    if (const int byLabel = a.label.compare(b.label); byLabel != 0)
        return byLabel < 0 ? -1 : 1;
    if (a.labelNumber != b.labelNumber)
        return a.labelNumber < b.labelNumber ? -1 : 1;
    return 0;
}

bool isLoopback(const QString& host)
{
    if (host == u"localhost"_s)
        return true;
    // QHostAddress parses address literals and looks up no names, so other host names end up null
    // here.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

int compareVersions(QStringView a, QStringView b)
{
    const auto split = [](QStringView text) {
        QList<VersionPiece> pieces;
        // Empty pieces are skipped, so "1..2" equals "1.2".
        for (QStringView piece : text.split(u'.', Qt::SkipEmptyParts))
            pieces.append(readPiece(piece));
        return pieces;
    };
    const QList<VersionPiece> left = split(a);
    const QList<VersionPiece> right = split(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const VersionPiece l = i < left.size() ? left[i] : VersionPiece{};
        const VersionPiece r = i < right.size() ? right[i] : VersionPiece{};
        if (const int order = comparePieces(l, r); order != 0)
            return order;
    }
    return 0;
}

QString updateLockPath(const QString& programFolder)
{
    // cleanPath drops a trailing slash, which would leave fileName() empty: "/opt/wyvra/" gives
    // "/opt/.wyvra.update-lock".
    const QFileInfo folder(QDir::cleanPath(programFolder));
    return folder.absolutePath() + u"/."_s + folder.fileName() + u".update-lock"_s;
}

bool isTrustedDownloadURL(const QUrl& url, const QUrl& webHost)
{
    const QString host = url.host().toLower();
    const QString trusted = webHost.host().toLower();
    if (host.isEmpty() || trusted.isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // The dot in the suffix matters: for example.com, dl.example.com passes and badexample.com
    // does not.
    if (scheme == u"https"_s)
        return host == trusted || host.endsWith(u'.' + trusted);
    // A local web host (a test server, a fake backend) is reached over http on loopback.
    return scheme == u"http"_s && webHost.scheme().toLower() == u"http"_s && isLoopback(trusted) && host == trusted;
}

QString releaseLabel(const UpdateRelease& release)
{
    return u"%1 (%2)"_s.arg(release.version, release.build.value_or(QString()));
}

QString releaseIdentity(const QString& version, const std::optional<QString>& build,
                        const std::optional<QString>& sha256)
{
    // Lower-casing gives one package the same identity whichever case its hash was written in.
    return u"%1 (%2) %3"_s.arg(version, build.value_or(QString()), sha256.value_or(QString()).toLower());
}

QByteArray signedText(const QString& version, const QString& build, const QString& sha256)
{
    // The line breaks separate the fields: version 1.4 with build 12 would otherwise read like
    // version 1.41 with build 2.
    return "wyvra-update\n" + version.toUtf8() + '\n' + build.toUtf8() + '\n' + sha256.toLower().toUtf8() + '\n';
}

bool isSigned(const UpdateRelease& release, QStringView publicKey)
{
    // The signature covers the package only through its hash, so a release without one counts as
    // unsigned.
    if (!release.sha256 || release.sha256->isEmpty() || !release.signature)
        return false;
    return SecurityRules::verifyUpdateSignature(
        signedText(release.version, release.build.value_or(QString()), *release.sha256), *release.signature, publicKey);
}

QString stagedFileName(const QString& version)
{
    QString safe;
    for (QChar c : version) {
        // Path separators are dropped, so the result is a single name: "1.4/../x" becomes
        // "1.4..x".
        if (c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_')
            safe += c;
    }
    if (safe.isEmpty())
        safe = u"update"_s;
    return u"Wyvra-"_s + safe + QString::fromLatin1(stagedSuffix);
}

QString systemVersion()
{
    // Asks the library loaded at run time, which can be newer than the one built against.
    return QString::fromLatin1(gnu_get_libc_version());
}

} // namespace wyvra::UpdateRules
