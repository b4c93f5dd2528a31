// Speed of the ink format: notebooks of 20, 200 and 800 strokes of 500 points over ten pages (0.2,
// 2 and 7 MB) written as canonical text and read back, beside parsing and dumping the same text
// with nlohmann-json; and the fingerprint (the SHA-256 of the text as hex) beside libsodium's bare
// SHA-256 of the same bytes, timed in turns.
#include "Wyvra/ink/InkCodec.h"
#include "Wyvra/ink/Sha256.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// Median of several runs, in milliseconds, after a few untimed ones (the first runs of a process
// pay for fresh memory, whichever work comes first).
double median(const std::function<void()>& work, int runs = 21)
{
    for (int i = 0; i < 5; ++i)
        work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

InkStroke randomStroke(QRandomGenerator& random, int points)
{
    InkStroke stroke;
    stroke.tool = u"pen"_s;
    stroke.color = u"#1A2B3CFF"_s;
    stroke.width = 2.35;
    std::vector<qint64> p, t;
    for (int i = 0; i < points; ++i) {
        stroke.x.push_back(i ? random.bounded(-9999, 10000) : 1000 + random.bounded(4000));
        stroke.y.push_back(i ? random.bounded(-9999, 10000) : 500 + random.bounded(9000));
        p.push_back(random.bounded(20, 81));
        t.push_back(i ? 100 + random.bounded(900) : 0);
    }
    stroke.p = std::move(p);
    stroke.t = std::move(t);
    return stroke;
}

InkDocument notebook(int strokesPerPage)
{
    QRandomGenerator random(47);
    InkDocument document;
    document.kind = u"notebook"_s;
    document.w = 768.5;
    std::vector<InkPage> pages;
    for (int page = 0; page < 10; ++page) {
        InkPage made;
        made.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        made.paper = u"lined"_s;
        InkBlock text;
        text.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        text.type = u"text"_s;
        text.text = u"Page notes with a \"quote\", a slash / and \u00e9."_s;
        InkBlock ink;
        ink.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        ink.type = u"ink"_s;
        ink.h = 1024.5;
        std::vector<InkStroke> strokes;
        for (int i = 0; i < strokesPerPage; ++i)
            strokes.push_back(randomStroke(random, 500));
        ink.strokes = std::move(strokes);
        made.blocks = {text, ink};
        pages.push_back(std::move(made));
    }
    document.pages = std::move(pages);
    return document;
}

void report(const char* what, double ours, double baseline, double goal)
{
    const double ratio = ours / baseline;
    std::printf("%-44s %8.2f ms  baseline %8.2f ms  ratio %5.2f  (goal %.1f: %s)\n", what, ours, baseline, ratio, goal,
                ratio <= goal ? "met" : "missed");
}

// Medians of two pieces of work timed in turns, so that both meet the same load.
std::pair<double, double> interleavedMedians(const std::function<void()>& first, const std::function<void()>& second,
                                             int runs = 21)
{
    for (int i = 0; i < 5; ++i) {
        first();
        second();
    }
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        for (auto [work, times] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
            QElapsedTimer timer;
            timer.start();
            (*work)();
            times->push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

} // namespace

int main()
{
    if (sodium_init() < 0)
        return 1;
    // Notebooks of 20, 200 and 800 strokes, so that growth shows.
    for (const int strokesPerPage : {2, 20, 80}) {
    const InkDocument document = notebook(strokesPerPage);
    const QByteArray text = InkCodec::encode(document);
    std::printf("ink notebook: %lld bytes, %zu strokes\n", qlonglong(text.size()), document.allStrokes().size());

    // Each side does the same work: text to records and records to text.
    nlohmann::json tree = nlohmann::json::parse(text.begin(), text.end());
    volatile qsizetype sink = 0;
    const double dump = median([&] { sink = sink + qsizetype(tree.dump().size()); });
    const double encode = median([&] { sink = sink + InkCodec::encode(document).size(); });
    const double decode = median([&] { sink = sink + (InkCodec::decode(text, true).document ? 1 : 0); });
    const double parse = median([&] { sink = sink + qsizetype(nlohmann::json::parse(text.begin(), text.end()).size()); });
    if (InkCodec::decode(text, true).document != document)
        std::printf("warning: the text did not read back as the same document\n");

    unsigned char digest[crypto_hash_sha256_BYTES];
    const auto [fingerprint, bare] = interleavedMedians(
        [&] { sink = sink + InkCodec::sha256Hex(QByteArrayView(text)).size(); },
        [&] {
            crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.constData()), size_t(text.size()));
            sink = sink + digest[0];
        });
    const double documentPrint = median([&] { sink = sink + InkCodec::fingerprint(document).size(); });

    report("encode (InkCodec::encode vs json::dump)", encode, dump, 1.0);
    report("decode (InkCodec::decode vs json::parse)", decode, parse, 1.0);
    report("fingerprint of the text vs libsodium SHA-256", fingerprint, bare, 1.2);
    std::printf("%-44s %8.2f ms  (encode and hash together, for reference)\n", "fingerprint of the document", documentPrint);
    }
    std::printf("SHA instructions used for fingerprints: %s\n", Sha256::usesShaInstructions() ? "yes" : "no");
    return 0;
}
