// Speed of the document store and the rich text: reading and writing a 1 MB rich document,
// parsing 1 MB of markdown, opening the list of 10,000 documents, a search keystroke over them, a
// 100-page document as PDF, and a document of 10 KB to 5 MB opened, typed in and saved in the editor. Each figure is printed with
// a baseline measured in the same run on the same machine, so that the ratios mean something on
// any machine.
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryView.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/richtext/RichHTMLBuilder.h"
#include "Wyvra/richtext/RichHTMLWriter.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/RtfCodec.h"
#include "platform/folders/Folders.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTextDocument>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

// Best of several runs, in milliseconds.
double best(const std::function<void()>& work, int runs = 5)
{
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    return fastest;
}

QString richHtml(qsizetype bytes)
{
    QString html;
    int i = 0;
    while (html.size() < bytes) {
        html += u"<p style=\"text-align: center;\"><span style=\"font-size: 26.0px;\"><b>Section %1</b></span></p>"_s.arg(i);
        html += u"<p>Plain text with <b>bold</b>, <i>italic</i>, <u>underlined</u> and <code>code()</code> words, "
                u"a <a href=\"https://example.com/%1\" target=\"_blank\">link</a> &amp; an entity &eacute;.</p>"_s.arg(i);
        html += u"<ul><li>first item</li><ul><li>nested <span style=\"color: rgba(255, 0, 0, 1.0);\">red</span></li></ul>"
                u"<li><mark>marked</mark> item</li></ul><ol><li>one</li><li>two</li></ol>"_s;
        ++i;
    }
    return html;
}

QString markdown(qsizetype bytes)
{
    QString text;
    int i = 0;
    while (text.size() < bytes) {
        text += u"## Part %1\n\nSome **bold** text with `code` and a [link](https://example.com).\n"
                u"- item one\n  - nested *item*\n1. first\n2. second\n\n> a quote\n\n"
                u"| a | b |\n|---|--:|\n| 1 | 2 |\n\n```cpp\nint main() { return 0; }\n```\n\n---\n"_s.arg(i++);
    }
    return text;
}

// Markup that keeps elements open: `<b>` n times, then `</q>` n times (closing nothing).
QByteArray unmatchedTags(int n)
{
    return QByteArray("<b>").repeated(n) + QByteArray("</q>").repeated(n);
}

// Blocks and lists nested n deep, each with a line of its own.
QByteArray nestedBlocks(int n)
{
    return QByteArray("<div style=\"text-align: center\"><ol><li>x<br>").repeated(n);
}

// A styled document as the editor stores it: paragraphs of plain, bold and italic runs.
AttributedText styledDocument(qsizetype bytes)
{
    TextAttributes plain;
    plain.font = RichTextController::baseFont();
    TextAttributes bold = plain;
    bold.font->bold = true;
    TextAttributes italic = plain;
    italic.font->italic = true;
    AttributedText text;
    text.reserve(bytes + 100, bytes / 20);
    for (int i = 0; text.length() < bytes; ++i) {
        text.append(u"Paragraph %1 of the document says "_s.arg(i), plain);
        text.append(u"something bold"_s, bold);
        text.append(u" and goes on with "_s, plain);
        text.append(u"a slanted part"_s, italic);
        text.append(u" before it ends.\n"_s, plain);
    }
    return text;
}

void report(const char* what, double ms, double megabytes, const char* baselineName, double baselineMs)
{
    std::printf("%-34s %8.1f ms  %7.1f ms/MB  %7.1f MB/s   %-28s %8.1f ms  ratio %.2f\n", what, ms, ms / megabytes,
                megabytes / (ms / 1000), baselineName, baselineMs, ms / baselineMs);
}

// A document at sizes (KB) in the document editor, stored as the editor stores it (with its RTF):
// opened and shown, a key press with the event loop run, a save.
void editorAtSizes(const QList<qsizetype>& sizes)
{
    LLMService model;
    std::printf("\ndocument editor (goals: open 5 MB under 1.5 s, a key under 16 ms, a 1 MB save under 200 ms)\n");
    for (const qsizetype kb : sizes) {
        const AttributedText body = styledDocument(kb * 1024);
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"Sized"_s;
        entry.content = body.text();
        entry.contentRTF = RtfCodec::toBase64(body);
        entry.createdAt = entry.updatedAt = QDateTime::currentDateTimeUtc();
        std::unique_ptr<DocumentEditorView> view;
        RichTextEditor* bodyEditor = nullptr;
        // Opened to its first frame, and on until the text is laid out in its steps (keys typed
        // sooner would be timed with a step of that layout).
        double open = 1e300, laidOut = 1e300;
        for (int run = 0; run < (kb > 1024 ? 1 : 3); ++run) {
            view.reset();
            QElapsedTimer timer;
            timer.start();
            view = std::make_unique<DocumentEditorView>(DocumentEditorView::Arguments{entry, {}, {}}, model, [] {});
            view->resize(900, 700);
            view->show();
            QCoreApplication::processEvents();
            open = std::min(open, timer.nsecsElapsed() / 1e6);
            bodyEditor = view->findChild<RichTextEditor*>(u"bodyEditor"_s);
            while (bodyEditor->isLayingOutInSteps())
                QCoreApplication::processEvents();
            laidOut = std::min(laidOut, timer.nsecsElapsed() / 1e6);
        }
        bodyEditor->setFocus();
        QCoreApplication::processEvents();
        const int typed = 20;
        const double key = best([&] {
            for (int i = 0; i < typed; ++i) {
                QTest::keyClick(bodyEditor, Qt::Key_A);
                QCoreApplication::processEvents();
            }
        }, 2) / typed;
        // Saves of an edited text, the edit's own events run before the clock starts. The first
        // save is given apart at every size: it alone pays for the memory a save first takes.
        double firstSave = 0, save = 1e300;
        for (int run = 0; run < 3; ++run) {
            QTest::keyClick(bodyEditor, Qt::Key_B);
            QCoreApplication::processEvents();
            const double took = best([&] { view->save(); }, 1);
            if (run == 0)
                firstSave = took;
            else
                save = std::min(save, took);
        }
        const double bareOpen = best([&] {
            QTextEdit plain;
            plain.resize(900, 700);
            plain.setPlainText(body.text());
            plain.show();
            QCoreApplication::processEvents();
        }, 1);
        std::printf("  %5lld KB  open %9.2f ms  laid out %9.2f ms  key %7.3f ms  save %8.2f ms (first %8.2f ms)   (a bare QTextEdit opens the plain text in %8.2f ms)\n",
                    qlonglong(kb), open, laidOut, key, save, firstSave, bareOpen);
    }

}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    qputenv(platform::Folders::dataRootVariable, root.path().toLocal8Bit());
    QApplication app(argc, argv);
    // "editor [KB ...]": only the document editor at those sizes (for a profiler).
    if (argc > 1 && qstrcmp(argv[1], "editor") == 0) {
        QList<qsizetype> sizes;
        for (int i = 2; i < argc; ++i)
            sizes << QByteArray(argv[i]).toLongLong();
        QGuiApplication::setFont(QFont(u"DejaVu Sans"_s)); // as in the whole run
        editorAtSizes(sizes.isEmpty() ? QList<qsizetype>{10, 100, 1024, 5 * 1024} : sizes);
        return 0;
    }

    const QString html = richHtml(1 << 20);
    const QByteArray htmlBytes = html.toUtf8();
    const double htmlMB = htmlBytes.size() / double(1 << 20);
    AttributedText styled;
    const double read = best([&] { styled = RichHTML::Builder(htmlBytes, true).build().attributed.value(); });
    QTextDocument document;
    const double qtRead = best([&] { document.setHtml(html); }, 3);
    report("read 1 MB rich HTML (styled)", read, htmlMB, "Qt's QTextDocument::setHtml", qtRead);

    QString written;
    const double write = best([&] { written = RichHTML::Writer(styled).write().value_or(QString()); });
    const double qtWrite = best([&] { (void)document.toHtml(); }, 3);
    report("write it back as HTML", write, htmlMB, "Qt's QTextDocument::toHtml", qtWrite);

    QByteArray rtf;
    const double rtfWrite = best([&] { rtf = RtfCodec::write(styled); });
    const double rtfMB = rtf.size() / double(1 << 20);
    const double rtfRead = best([&] { (void)RtfCodec::read(rtf); });
    const double copy = best([&] { QByteArray copy = rtf; copy.detach(); });
    report("write it as RTF", rtfWrite, rtfMB, "copying the RTF bytes", copy);
    report("read that RTF", rtfRead, rtfMB, "copying the RTF bytes", copy);

    // The reader's cost per byte must not grow with the depth of open markup: the same shape at
    // eight times the size against eight times the small one (a ratio near 1: linear; near 8:
    // quadratic).
    for (const auto& [what, shape] : {std::pair{"read 280 KB of unmatched tags", &unmatchedTags},
                                      std::pair{"read 280 KB of nested blocks", &nestedBlocks}}) {
        const QByteArray probe = shape(1);
        const int small = int(35 * 1024 / probe.size());
        const QByteArray smallInput = shape(small);
        const QByteArray largeInput = shape(small * 8);
        const double smallMs = best([&] { (void)RichHTML::Builder(smallInput, true).build(); });
        const double largeMs = best([&] { (void)RichHTML::Builder(largeInput, true).build(); }, 3);
        report(what, largeMs, largeInput.size() / double(1 << 20), "8 x the same at 35 KB", 8 * smallMs);
    }

    const QString md = markdown(1 << 20);
    const double mdMB = md.toUtf8().size() / double(1 << 20);
    const double parse = best([&] { (void)MarkdownParsing::parseBlocks(md); });
    const double split = best([&] { (void)md.split(u'\n'); });
    report("parse 1 MB of markdown", parse, mdMB, "splitting it into lines", split);

    DocumentDatabase db;
    db.setSuppressAppGroupSync(true);
    for (int i = 0; i < 10'000; ++i) {
        DocumentEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"Document %1"_s.arg(i);
        entry.content = u"Some words of document %1. "_s.arg(i).repeated(20);
        entry.contentRTF = RtfCodec::toBase64(AttributedText(entry.content)); // stored as the editor stores it
        entry.createdAt = entry.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        db.save(entry);
    }
    QList<DocumentEntry> all;
    const double list = best([&] { all = db.allDocuments(); });
    const double summaries = best([&] { (void)db.summaries(); });
    std::printf("%-34s %8.1f ms  (%lld documents)           %-28s %8.1f ms  ratio %.2f\n", "open the list of documents", list,
                qlonglong(all.size()), "reading their summaries", summaries, list / summaries);

    // The library: a reload, then one keystroke typed into the shown library's search field, with
    // its events run and the frame drawn, beside a bare scan of the same texts.
    const QString query = u"document 7"_s;
    const double reload = best([&] { all = db.allDocuments(); });
    DocumentDatabase* previous = DocumentDatabase::install(&db);
    qsizetype matched = 0;
    double keystroke = 0;
    {
        LibraryView library(std::nullopt);
        library.resize(900, 700);
        library.show();
        QCoreApplication::processEvents();
        auto* field = library.findChild<QLineEdit*>(u"searchField"_s);
        keystroke = 1e300;
        for (int run = 0; run < 5; ++run) {
            field->setText(query.chopped(1));
            QCoreApplication::processEvents();
            library.repaint();
            keystroke = std::min(keystroke, best([&] {
                QTest::keyClick(field, query.back().toLatin1());
                QCoreApplication::processEvents();
                library.repaint();
            }, 1));
        }
        matched = LibraryView::searchResults(all, query, std::nullopt).size();
    }
    DocumentDatabase::install(previous);
    qsizetype bare = 0;
    const double scan = best([&] {
        bare = 0;
        for (const DocumentEntry& entry : std::as_const(all))
            bare += entry.title.contains(query, Qt::CaseInsensitive) || entry.content.contains(query, Qt::CaseInsensitive);
    });
    std::printf("%-34s %8.1f ms  (%lld documents)           %-28s %8.1f ms  ratio %.2f\n", "reload the library", reload,
                qlonglong(all.size()), "opening the list", list, reload / list);
    std::printf("%-34s %8.1f ms  (%lld matches)             %-28s %8.1f ms  ratio %.2f\n", "one search keystroke", keystroke,
                qlonglong(matched), "a bare contains loop", scan, keystroke / scan);

    // A document of about 100 pages as PDF, beside Qt's own printing of the same text.
    QGuiApplication::setFont(QFont(u"DejaVu Sans"_s));
    QString text;
    for (int i = 0; i < 1'400; ++i)
        text += u"Paragraph %1 of the long report, which goes on for a while so that its lines wrap on the page.\n"_s.arg(i);
    const AttributedText body(text);
    QByteArray pdf;
    const double ours = best([&] { pdf = LibraryExport::documentPDF(u"Long report"_s, body, LibraryExport::a4); }, 3);
    const double printed = best([&] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(LibraryExport::a4, QPageSize::Point));
        QTextDocument plain;
        plain.setDefaultFont(QGuiApplication::font());
        plain.setPlainText(text);
        plain.print(&writer);
    }, 3);
    std::printf("%-34s %8.1f ms  (%lld bytes)              %-28s %8.1f ms  ratio %.2f\n", "a 100-page document as PDF", ours,
                qlonglong(pdf.size()), "QTextDocument::print", printed, ours / printed);
    editorAtSizes({10, 100, 1024, 5 * 1024});

    std::printf("goals: under 50 ms per MB for each rich-text figure, under 100 ms for the list, ratios of the 280 KB "
                "figures under 1.5, the keystroke within 3x its scan, the PDF within 1.5x Qt's printing\n");
    return 0;
}
