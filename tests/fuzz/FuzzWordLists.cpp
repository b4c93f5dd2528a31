// The word-list host's files: the manifest as JSON and a list's text, read into entries and words,
// and the words built into a list that completes prefixes. Whatever the bytes, an accepted list has
// at least 100 acceptable words, every completion is one of its words and the limit holds; the
// text rules (keys, trailing words, case) take any text.
#include "Wyvra/keyboard/KeyboardWordList.h"
#include "Wyvra/keyboard/WordListSync.h"
#include "Wyvra/keyboard/WordListText.h"
#include "shared/SecurityRules.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace wyvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto manifest = WordListManifest::decode(bytes)) {
        for (auto it = manifest->languages.cbegin(); it != manifest->languages.cend(); ++it)
            (void)SecurityRules::isValidWordListPath(it->path, it.key());
    }

    const QString text = QString::fromUtf8(bytes);
    const auto script = KeyboardScript(size ? data[0] % 20 : 13);
    QStringList codes{QStringLiteral("en"), QStringLiteral("tr")};
    const QList<QStringView> header = QStringView(text).left(64).split(u' ', Qt::SkipEmptyParts);
    if (header.size() >= 3)
        codes.append(header[2].toString());
    for (const QString& code : codes) {
        const auto words = WordListText::parse(text, code);
        if (!words)
            continue;
        if (words->size() < 100)
            std::abort();
        for (const QString& word : *words)
            if (!SecurityRules::isAcceptableWord(word))
                std::abort();
        const KeyboardWordList list(code, script, *words);
        const QSet<QString> known(words->cbegin(), words->cend());
        for (const QString& word : words->mid(0, 5)) {
            for (qsizetype length = 1; length <= word.size(); ++length) {
                const QStringList found = list.completions(word.left(length), 3);
                if (found.size() > 3)
                    std::abort();
                for (const QString& completion : found)
                    if (!known.contains(completion))
                        std::abort();
            }
        }
    }

    const QString sample = text.left(256);
    const QString code = size > 1 && data[1] % 2 ? QStringLiteral("tr") : QStringLiteral("el");
    (void)WordListText::key(sample, code, script);
    (void)WordListText::trailingWord(sample, QStringLiteral("th"), script, size > 2 && data[2] % 2);
    (void)WordListText::matchCase(sample, sample.left(3), code, true);
    (void)WordListText::suggestions(sample.left(8), {sample.mid(8, 8)}, nullptr, code, true, 4);
    return 0;
}
