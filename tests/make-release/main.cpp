// wyvra-make-release: signs a program folder's file list, packs the folder and writes the
// manifest that offers it. Built with the tests, never installed.
//
//   wyvra-make-release FOLDER VERSION BUILD OUT_DIR URL (--key FILE | --test-key)
//
// FILE holds the standard Base64 of the release key's 32-byte seed or 64-byte secret key.
#include "tests/support/ReleasePackage.h"
#include "tests/support/TestUpdateKey.h"
#include "Wyvra/update/UpdateRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <sodium.h>

#include <array>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace wyvra::testing;

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "wyvra-make-release: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.size() != 6 && arguments.size() != 7)
        return fail(u"usage: wyvra-make-release FOLDER VERSION BUILD OUT_DIR URL (--key FILE | --test-key)"_s);
    // Relative folders are taken from the working folder: the signed list names each file by its
    // path inside the program folder, never by the way the folder was given.
    const QString folder = QFileInfo(arguments[0]).absoluteFilePath();
    const QString version = arguments[1];
    const QString build = arguments[2];
    const QString out = QFileInfo(arguments[3]).absoluteFilePath();
    const QUrl url(arguments[4]);
    if (sodium_init() < 0)
        return fail(u"libsodium could not start"_s);

    ReleasePackage::Signer sign;
    if (arguments[5] == u"--test-key"_s) {
        sign = TestUpdateKey::sign;
    } else if (arguments[5] == u"--key"_s && arguments.size() == 7) {
        QFile file(arguments[6]);
        if (!file.open(QIODevice::ReadOnly))
            return fail(u"the key file cannot be read"_s);
        const QByteArray raw = QByteArray::fromBase64(file.readAll().trimmed());
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> ignored{};
        if (raw.size() == crypto_sign_SEEDBYTES)
            crypto_sign_seed_keypair(ignored.data(), secret.data(), reinterpret_cast<const unsigned char*>(raw.constData()));
        else if (raw.size() == crypto_sign_SECRETKEYBYTES)
            std::copy(raw.begin(), raw.end(), secret.begin());
        else
            return fail(u"the key file holds no Ed25519 key"_s);
        sign = [secret](const QByteArray& data) {
            std::array<unsigned char, crypto_sign_BYTES> signature{};
            crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                                 static_cast<unsigned long long>(data.size()), secret.data());
            return QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(signature.data()), qsizetype(signature.size())).toBase64());
        };
    } else {
        return fail(u"give --key FILE or --test-key"_s);
    }

    if (!QFileInfo(folder + u"/wyvra"_s).isFile())
        return fail(u"the folder holds no wyvra program"_s);
    ReleasePackage::signFolder(folder, version, build, sign);
    QDir().mkpath(out);
    const QString package = out + u'/' + wyvra::UpdateRules::stagedFileName(version);
    QFile::remove(package);
    if (!ReleasePackage::pack(folder, package))
        return fail(u"the package cannot be written"_s);
    QFile manifest(out + u"/latest"_s);
    if (!manifest.open(QIODevice::WriteOnly))
        return fail(u"the manifest cannot be written"_s);
    manifest.write(QJsonDocument(ReleasePackage::manifest(package, version, build, url, sign)).toJson());
    std::printf("%s\n%s\n", qPrintable(package), qPrintable(manifest.fileName()));
    return 0;
}
