// Keychain calls made from a second process, as another program (its own group) would make them.
//   keychain read   <ownGroup> <service> <account> [accessGroup]
//   keychain store  <ownGroup> <service> <account> <hexData> [accessGroup]
//   keychain remove <ownGroup> <service> <account> [accessGroup]
//   keychain round  <ownGroup> <service> <account> <hexData>   read, store, read, remove, store
// Prints "status <n>" per call, "data <hex>" after a read that returned data, every line the
// process logged as "log <line>", then "libsecret loaded" when the calls loaded libsecret.
#include "tests/peer/PeerCommands.h"

#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/log/Log.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;
using wyvra::platform::KeychainAccessibility;
using wyvra::platform::KeychainItemQuery;
using wyvra::platform::SecretServiceKeychain;

namespace {

void printRead(QTextStream& out, const wyvra::platform::KeychainReadResult& result)
{
    out << "status " << result.status << '\n';
    if (result.data)
        out << "data " << QString::fromLatin1(result.data->toHex()) << '\n';
}

int runKeychain(const QStringList& args)
{
    if (args.size() < 4) {
        std::fputs("usage: keychain read|store|remove|round <ownGroup> <service> <account> ...\n", stderr);
        return 2;
    }
    wyvra::log::Capture capture;
    QTextStream out(stdout);
    const QString& command = args[0];
    SecretServiceKeychain keychain(args[1]);
    KeychainItemQuery query{args[2], args[3]};
    const auto accessAt = [&](qsizetype index) {
        if (args.size() > index)
            query.accessGroup = args[index];
    };

    if (command == "read"_L1) {
        accessAt(4);
        printRead(out, keychain.copyMatching(query));
    } else if (command == "store"_L1 && args.size() >= 5) {
        accessAt(5);
        out << "status "
            << keychain.store(query, QByteArray::fromHex(args[4].toLatin1()),
                              KeychainAccessibility::afterFirstUnlockThisDeviceOnly)
            << '\n';
    } else if (command == "remove"_L1) {
        accessAt(4);
        out << "status " << keychain.remove(query) << '\n';
    } else if (command == "round"_L1 && args.size() >= 5) {
        const QByteArray data = QByteArray::fromHex(args[4].toLatin1());
        printRead(out, keychain.copyMatching(query));
        out << "status " << keychain.store(query, data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly) << '\n';
        printRead(out, keychain.copyMatching(query));
        out << "status " << keychain.remove(query) << '\n';
        out << "status " << keychain.store(query, data, KeychainAccessibility::afterFirstUnlockThisDeviceOnly) << '\n';
    } else {
        std::fprintf(stderr, "unknown keychain command %s\n", qPrintable(command));
        return 2;
    }
    for (const QString& line : capture.lines())
        out << "log " << line << '\n';
    QFile maps(u"/proc/self/maps"_s);
    if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libsecret-1.so"))
        out << "libsecret loaded\n";
    return 0;
}

wyvra::peer::PeerArea keychainArea("keychain", &runKeychain);

} // namespace
