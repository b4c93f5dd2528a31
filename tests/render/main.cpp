// Draws any screen of the application in any of its states to a PNG file, offscreen, at a given
// size and pixel ratio, in light or dark, with any theme. A tool for looking at the views, not
// part of the product:
//
//   build/tests/wyvra-render --list
//   build/tests/wyvra-render login code --size 1080x760 --scale 2 --dark --theme wyvra -o login.png
//   build/tests/wyvra-render login phone --size minimum --scale 1.25 -o login-small.png
//   build/tests/wyvra-render --all --out-dir pictures      (every state, light and dark, scale 1 and 2;
//                                                           and at the program's default and minimum sizes)

#include "Wyvra/appgroup/Theme.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ColorScheme.h"
#include "tests/support/FakeKeychain.h"
#include "tests/support/OfflineHosts.h"
#include "tests/support/ScreenCatalogue.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QProcess>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

std::optional<QSize> parseSize(const QString& text)
{
    const QStringList parts = text.split(u'x');
    if (parts.size() != 2)
        return std::nullopt;
    bool okW = false;
    bool okH = false;
    const int w = parts[0].toInt(&okW);
    const int h = parts[1].toInt(&okH);
    if (!okW || !okH || w <= 0 || h <= 0)
        return std::nullopt;
    return QSize(w, h);
}

int renderOne(const testing::Screen& screen, const QString& state, QSize size, bool dark, const QString& output)
{
    ui::ColorScheme::shared().force(dark ? ui::Scheme::dark : ui::Scheme::light);
    auto view = screen.make(state, size);
    const QImage image = testing::grabScreen(*view);
    if (!image.save(output)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(output));
        return 1;
    }
    std::printf("%s\n", qPrintable(output));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: no picture may depend on what a server outside says.
    testing::OfflineHosts offline;

    // The scale and the platform must be set before the application exists.
    QString scale = u"1"_s;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == u"--scale"_s)
            scale = QString::fromLocal8Bit(argv[i + 1]);
    }
    const bool all = [&] {
        for (int i = 1; i < argc; ++i) {
            if (QString::fromLocal8Bit(argv[i]) == u"--all"_s)
                return true;
        }
        return false;
    }();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!all)
        qputenv("QT_SCALE_FACTOR", scale.toUtf8());
    testing::TestEnvironment environment; // a private data root: nothing of the user's is read or written
    QApplication app(argc, argv);
    testing::ScopedFakeKeychain keychain;

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Draws a screen of Wyvra in a state to a PNG file."_s);
    parser.addHelpOption();
    parser.addPositionalArgument(u"screen"_s, u"The screen (see --list)."_s);
    parser.addPositionalArgument(u"state"_s, u"The state; the screen's first when left out."_s, u"[state]"_s);
    parser.addOption({u"list"_s, u"Lists the screens and their states."_s});
    parser.addOption({u"all"_s, u"Draws every state, light and dark, at scale 1 and 2, and at the program's default "
                                u"and minimum sizes at scale 1 and 1.25."_s});
    parser.addOption({u"out-dir"_s, u"Where --all writes its files."_s, u"folder"_s, u"."_s});
    parser.addOption({u"size"_s,
                      u"The size in logical pixels, WxH, or the program's own: default or minimum."_s, u"size"_s});
    parser.addOption({u"scale"_s, u"The device pixel ratio (1, 2, 1.5, ...)."_s, u"ratio"_s, u"1"_s});
    parser.addOption({u"dark"_s, u"Dark instead of light."_s});
    parser.addOption({u"theme"_s, u"The theme id (wyvra, midnight, ...; classic by default)."_s, u"id"_s});
    parser.addOption({{u"o"_s, u"output"_s}, u"The PNG file to write."_s, u"file"_s, u"screen.png"_s});
    parser.process(app);

    if (parser.isSet(u"list"_s)) {
        QTextStream out(stdout);
        for (const auto& screen : testing::screenCatalogue())
            out << screen.name << ": " << screen.states.join(u", "_s) << " (" << screen.size.width() << 'x'
                << screen.size.height() << "; default " << screen.defaultSize.width() << 'x' << screen.defaultSize.height()
                << ", minimum " << screen.minimumSize.width() << 'x' << screen.minimumSize.height() << ")\n";
        return 0;
    }
    if (parser.isSet(u"theme"_s)) {
        WyvraDataService::setKeyboardTheme(parser.value(u"theme"_s));
        BrandTheme::shared().reload();
    }

    if (all) {
        // One process per scale: the scale is fixed for the life of a process.
        const QString folder = parser.value(u"out-dir"_s);
        QDir().mkpath(folder);
        int failures = 0;
        // The usual size at scales 1 and 2; the program's own default and minimum sizes at 1 and
        // 1.25, the scales a desktop runs at.
        struct Run {
            QString size; // empty: the usual size
            QString ratio;
        };
        const QList<Run> runs{{{}, u"1"_s}, {{}, u"2"_s}, {u"default"_s, u"1"_s}, {u"default"_s, u"1.25"_s},
                              {u"minimum"_s, u"1"_s}, {u"minimum"_s, u"1.25"_s}};
        for (const Run& run : runs) {
            for (const auto& screen : testing::screenCatalogue()) {
                for (const auto& state : screen.states) {
                    for (const bool dark : {false, true}) {
                        const QString sized = run.size.isEmpty() ? QString() : u"-"_s + run.size;
                        QStringList arguments{screen.name, state, u"--scale"_s, run.ratio, u"-o"_s,
                                              u"%1/%2-%3%4-%5@%6x.png"_s.arg(folder, screen.name, state, sized,
                                                                              dark ? u"dark"_s : u"light"_s, run.ratio)};
                        if (!run.size.isEmpty())
                            arguments << u"--size"_s << run.size;
                        if (dark)
                            arguments << u"--dark"_s;
                        if (parser.isSet(u"theme"_s))
                            arguments << u"--theme"_s << parser.value(u"theme"_s);
                        QProcess child;
                        child.setProcessChannelMode(QProcess::ForwardedChannels);
                        child.start(QCoreApplication::applicationFilePath(), arguments);
                        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
                            ++failures;
                    }
                }
            }
        }
        return failures == 0 ? 0 : 1;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        parser.showHelp(2);
    const auto* screen = testing::findScreen(positional[0]);
    if (!screen) {
        std::fprintf(stderr, "no screen %s (see --list)\n", qPrintable(positional[0]));
        return 2;
    }
    const QString state = positional.size() > 1 ? positional[1] : screen->states.constFirst();
    if (!screen->states.contains(state)) {
        std::fprintf(stderr, "%s has no state %s (see --list)\n", qPrintable(screen->name), qPrintable(state));
        return 2;
    }
    QSize size = screen->size;
    if (parser.isSet(u"size"_s)) {
        const QString asked = parser.value(u"size"_s);
        const auto parsed = asked == u"default"_s ? std::optional(screen->defaultSize)
                          : asked == u"minimum"_s ? std::optional(screen->minimumSize)
                                                  : parseSize(asked);
        if (!parsed) {
            std::fprintf(stderr, "--size takes WxH (for example 1080x760), default or minimum\n");
            return 2;
        }
        size = *parsed;
    }
    return renderOne(*screen, state, size, parser.isSet(u"dark"_s), parser.value(u"output"_s));
}
