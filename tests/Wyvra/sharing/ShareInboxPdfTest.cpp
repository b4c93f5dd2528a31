/*
 * Feeds PDF files to ShareInbox::extractText and to PdfText::read and checks what text comes back.
 * The files are made on the spot in a temporary folder: by QPdfWriter for ordinary pages, by hand
 * where the structure must be known, and by damaging or disguising a good one. PdfText::read tells
 * a file it has read from an unreadable one and from a missing reader, while extractText gives no
 * text in both of the latter cases. The reader is found through a module folder set for the whole
 * program, so a test that changes it has to put it back.
 */
#include "Wyvra/sharing/PdfText.h"
#include "Wyvra/sharing/ShareInboxItem.h"
#include "platform/log/Log.h"
#include "platform/modules/ProgramModule.h"

#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

class ShareInboxPdfTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(folder.path()).filePath(name); }

    // A PDF with one page per text, each text drawn as lines of the page.
    QString writePdf(const QString& name, const QStringList& pages) const
    {
        const QString file = path(name);
        QPdfWriter writer(file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(6);
        painter.setFont(font);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            // The writer already stands on its first page; calling newPage() there too would put
            // an empty page in front.
            if (i > 0)
                writer.newPage();
            int y = 20;
            for (const QString& line : pages[i].split(u'\n')) {
                painter.drawText(20, y, line);
                y += 8;
            }
        }
        // Finishes the document, so the file is complete when its path is returned.
        painter.end();
        return file;
    }

    void writeBytes(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Deletes itself and everything in it, pipes and links included, when the fixture goes.
    QTemporaryDir folder;
};

// A one-page PDF written by hand (Helvetica, no font file), optionally under the standard security
// handler with a user password: its /U entry matches no empty password, so nothing opens it.
QByteArray handWrittenPdf(bool encrypted)
{
    const QByteArray content = "BT /F1 12 Tf 20 100 Td (Secret words) Tj ET";
    // An object's number is its place in this list plus one, so "4 0 R" means the content stream
    // at index 3, and a new order would break the references. The sixth object is written in both
    // variants but matters only when the trailer refers to it.
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O <" + QByteArray(64, 'a') + "> /U <" + QByteArray(64, '7') + "> >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended. The first one starts at 9, the length of
        // "%PDF-1.4\n", and appears in the table as 0000000009.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // One entry more than there are objects, as entry 0 heads the free list: six objects give "0
    // 7". An entry is exactly 20 bytes long, hence the padding to ten digits and the space before
    // the line break.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R";
    // An encrypted PDF needs the ID as well, since it goes into the computation of the key.
    if (encrypted)
        pdf += " /Encrypt 6 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
    pdf += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

TEST_F(ShareInboxPdfTest, ThePagesTextIsTheNotesText)
{
    const QString pdf = writePdf(u"trip.pdf"_s, {u"Packing list\nBoots"_s, u"Second page"_s});
    QFile::copy(pdf, path(u"renamed.PDF"_s));
    QFile::copy(pdf, path(u"no-extension"_s));
    // Either the media type or the extension is enough. With neither, the file gives no text
    // although its bytes are the same PDF.
    struct Case {
        const char* what;
        QString file;
        QString mimeType;
        bool read;
    } cases[] = {
        {"by media type", pdf, u"application/pdf"_s, true},
        {"by extension, any case", path(u"renamed.PDF"_s), u"application/octet-stream"_s, true},
        {"neither", path(u"no-extension"_s), u"application/octet-stream"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QString> text = ShareInbox::extractText(c.file, c.mimeType);
        ASSERT_EQ(text.has_value(), c.read);
        if (c.read) {
            // simplified() folds line and page breaks into single spaces, so the check doesn't
            // depend on where the reader puts them.
            EXPECT_EQ(text->simplified(), u"Packing list Boots Second page"_s);
        }
    }

    EXPECT_EQ(ShareInbox::extractText(path(u"missing.pdf"_s), u"application/pdf"_s), std::nullopt);
    // Differs from the encrypted file used further down only in the trailer, so the refusal there
    // comes from the encryption and not from the handmade layout.
    writeBytes(u"written.pdf"_s, handWrittenPdf(false));
    EXPECT_EQ(ShareInbox::extractText(path(u"written.pdf"_s), u"application/pdf"_s).value_or(QString()), u"Secret words"_s);
}

TEST_F(ShareInboxPdfTest, OnlyTheFirstThirtyPagesAndTwentyThousandCharactersAreRead)
{
    QStringList pages;
    for (int i = 1; i <= 35; ++i)
        pages.append(u"Page %1"_s.arg(i));
    const std::optional<QString> text = ShareInbox::extractText(writePdf(u"long.pdf"_s, pages), u"application/pdf"_s);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->contains(u"Page 30"_s));
    EXPECT_FALSE(text->contains(u"Page 31"_s));
    // Thirty one-line pages leave 29 breaks: one between neighbours and none after the last.
    EXPECT_EQ(text->count(u'\n'), 29) << "each page ends with a line break";

    // Pages of 6,000 characters: reading stops after the fourth, the first 20,000 are kept.
    QStringList full;
    // A page is 60 lines of 99 letters with 59 breaks between them, 5,999 characters, and has its
    // own letter from 'a' to 'h'. Three pages stay below 20,000; the fourth passes it.
    for (int page = 0; page < 8; ++page) {
        QStringList lines;
        for (int line = 0; line < 60; ++line)
            lines.append(QString(99, QChar(u'a' + page)));
        full.append(lines.join(u'\n'));
    }
    const QString dense = writePdf(u"dense.pdf"_s, full);
    int visited = 0;
    // The callback gets all the text read so far and ends the reading by returning true. Stopping
    // early still counts as read, with the fourth page's 'd' in the text and the fifth page's 'e'
    // left out.
    const PdfText::Result counted = PdfText::read(dense, 30, 1 << 20, [&](const QString& read) {
        ++visited;
        return read.size() >= 20'000;
    });
    EXPECT_EQ(counted.outcome, PdfText::Outcome::read);
    EXPECT_EQ(visited, 4);
    EXPECT_TRUE(counted.text.contains(u'd'));
    EXPECT_FALSE(counted.text.contains(u'e'));
    const std::optional<QString> kept = ShareInbox::extractText(dense, u"application/pdf"_s);
    ASSERT_TRUE(kept);
    // 20,000 characters plus the ellipsis that marks the cut.
    EXPECT_EQ(kept->size(), 20'001);
    EXPECT_TRUE(kept->endsWith(u"\u2026"_s));
}

TEST_F(ShareInboxPdfTest, HostileFilesGiveNoTextAndNeverBlock)
{
    const QString good = writePdf(u"good.pdf"_s, {u"Fine"_s});
    QFile original(good);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();

    writeBytes(u"garbage.pdf"_s, QByteArray(4096, '\x9c'));
    writeBytes(u"empty.pdf"_s, {});
    writeBytes(u"header-only.pdf"_s, "%PDF-1.7\n%%EOF\n");
    writeBytes(u"encrypted.pdf"_s, handWrittenPdf(true));
    {
        // Beyond the bound: not even opened (a sparse file, so nothing is written).
        QFile huge(path(u"huge.pdf"_s));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        huge.write(bytes);
        // One byte more than the 64 MiB passed to PdfText::read in the loop.
        ASSERT_TRUE(huge.resize(64 * 1024 * 1024 + 1));
    }
    // Nothing writes to this pipe, so an ordinary open for reading would wait for ever and hang
    // the test.
    ASSERT_EQ(mkfifo(QFile::encodeName(path(u"pipe.pdf"_s)).constData(), 0600), 0);
    // The target is a readable PDF, so only the link itself can be the reason for refusing it.
    ASSERT_TRUE(QFile::link(good, path(u"link.pdf"_s)));
    QDir(folder.path()).mkdir(u"folder.pdf"_s);

    for (const QString& name : {u"garbage.pdf"_s, u"empty.pdf"_s, u"header-only.pdf"_s, u"encrypted.pdf"_s, u"huge.pdf"_s,
                               u"pipe.pdf"_s, u"link.pdf"_s, u"folder.pdf"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(PdfText::read(path(name), 30, 64 * 1024 * 1024, [](const QString&) { return false; }).outcome,
                  PdfText::Outcome::unreadable);
        EXPECT_EQ(ShareInbox::extractText(path(name), u"application/pdf"_s), std::nullopt);
    }

    // A damaged copy is read as far as it goes, or not at all, and never brings the reader down.
    writeBytes(u"truncated.pdf"_s, bytes.left(bytes.size() / 2));
    // replace() works in place, so it gets a copy. Both words have three letters, which keeps the
    // offsets right and breaks only the keywords.
    writeBytes(u"scrambled.pdf"_s, QByteArray(bytes).replace("obj", "job"));
    for (const QString& name : {u"truncated.pdf"_s, u"scrambled.pdf"_s}) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<QString> text = ShareInbox::extractText(path(name), u"application/pdf"_s);
        EXPECT_TRUE(!text || text->size() < 100);
    }
    // Read last, to show that the reader still works after all the damaged files.
    EXPECT_EQ(ShareInbox::extractText(good, u"application/pdf"_s).value_or(QString()), u"Fine"_s);
}

TEST_F(ShareInboxPdfTest, WithoutTheReaderPdfTextIsUnavailableAndSaidOnce)
{
    const QString pdf = writePdf(u"a.pdf"_s, {u"Words"_s});
    const QString modules = platform::ProgramModule::folder();
    QTemporaryDir empty;
    // An empty folder stands for an installation without the reader. Only EXPECT_ checks follow
    // until the old folder is set again, so a failure cannot skip that step.
    platform::ProgramModule::setFolder(empty.path());
    log::Capture capture;
    // Two reads find no reader, but the log may mention it once. The capture has to exist before
    // the first of them.
    EXPECT_EQ(PdfText::read(pdf, 30, 1 << 20, [](const QString&) { return false; }).outcome, PdfText::Outcome::unavailable);
    EXPECT_EQ(ShareInbox::extractText(pdf, u"application/pdf"_s), std::nullopt);
    platform::ProgramModule::setFolder(modules);
    EXPECT_EQ(capture.countContaining(u"no PDF reader in this installation"_s), 1);
    // The note then lists the file by name; the reader back in place reads it again.
    EXPECT_EQ(ShareInbox::noteText({}, {}, {{u"a.pdf"_s, false, std::nullopt}}).second, u"Shared file: a.pdf"_s);
    // A reader that was missing must not be remembered as missing once its folder is back.
    EXPECT_EQ(ShareInbox::extractText(pdf, u"application/pdf"_s).value_or(QString()), u"Words"_s);
}

} // namespace
} // namespace wyvra
