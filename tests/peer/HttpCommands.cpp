// Plain HTTP from a second process, for tests of servers that run inside the test process.
//   http request <method> <url> [body] [name:value ...]
//     prints the status code on the first line and the body after it (exit 0), or
//     "error <QNetworkReply::NetworkError>" (exit 1)
#include "tests/peer/PeerCommands.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <cstdio>

namespace {

int request(const QStringList& args)
{
    QNetworkRequest request(QUrl(args.value(1)));
    for (qsizetype i = 3; i < args.size(); ++i) {
        const qsizetype colon = args[i].indexOf(u':');
        request.setRawHeader(args[i].left(colon).toUtf8(), args[i].mid(colon + 1).toUtf8());
    }
    QNetworkAccessManager network;
    QNetworkReply* reply = network.sendCustomRequest(request, args.value(0).toUtf8(), args.value(2).toUtf8());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() != QNetworkReply::NoError) {
        std::printf("error %d\n", int(reply->error()));
        return 1;
    }
    const QByteArray body = reply->readAll();
    std::printf("%d\n%s", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), body.constData());
    std::fflush(stdout);
    return 0;
}

int runHttp(const QStringList& args)
{
    if (args.value(0) == u"request" && args.size() >= 3)
        return request(args.mid(1));
    std::fputs("usage: http request <method> <url> [body] [name:value ...]\n", stderr);
    return 2;
}

const wyvra::peer::PeerArea httpArea("http", &runHttp);

} // namespace
