// A small Qt program whose fields the writing helper's end-to-end tests read over AT-SPI. It takes
// commands on standard input, one a line, and answers each on standard output:
//   focus NAME | blur | text NAME TEXT | select NAME START END | geometry NAME | cursor NAME POSITION |
//   clip | clipinfo | quit
// NAME is email, password, notes or plain; TEXT has "\n" for line breaks. "plain" is a line whose
// text can be read and selected over the bus but not edited there (no EditableText), as some
// programs offer. "clip" puts text, HTML and an image on the clipboard; "clipinfo" says whether the
// clipboard holds exactly those again, or "secret" and the text when it holds text marked secret.
// START, END and POSITION count characters (code points), as AT-SPI does; Qt's own positions count
// UTF-16 units.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The "plain" line's accessibility: text and selection, no editable text.
class TextOnlyAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role announces an editable text field, although interface_cast() offers no interface for
    // editing it.
    explicit TextOnlyAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The class has two bases, so the void pointer must be the address of the text interface
        // part; a plain "this" would point at the wrong one. A request for the editable text
        // interface falls through to the base class, which has none.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        // Only the value is the field's content; the name and the other texts come from the
        // widget's own properties.
        if (t == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The state still says editable, so a client learns that it can't edit only when it asks
        // for the interface.
        s.editable = true;
        s.focusable = true;
        s.focused = edit()->hasFocus();
        return s;
    }
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // A line edit has at most one selection, so only index 0 can hold one; otherwise both ends
        // stay 0. The end is exclusive: "ell" selected in "hello" gives 1 and 4.
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + int(edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // Replaces the current selection, as there can't be a second one.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    // QLineEdit wants a length instead of an end: 1 to 4 becomes start 1, length 3.
    void setSelection(int, int start, int end) override { edit()->setSelection(start, end - start); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override { return edit()->text().mid(start, end - start); }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // Left-aligned and unscrolled: the frame, Qt's 2-pixel margin, then the text before it.
        const QFontMetrics metrics(edit()->font());
        const QRect inner = edit()->contentsRect();
        const int x = inner.x() + 2 + 2 + metrics.horizontalAdvance(edit()->text().left(offset));
        // At the end of the text mid() is empty, so the rectangle there has no width.
        const int width = metrics.horizontalAdvance(edit()->text().mid(offset, 1));
        // Centres the line: 24 pixels of height and a 16-pixel font leave 4 above it.
        const int y = inner.y() + (inner.height() - metrics.height()) / 2;
        return QRect(edit()->mapToGlobal(QPoint(x, y)), QSize(width, metrics.height()));
    }
    // -1 means no character at that point; finding one by position isn't offered.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = *end = -1;
        return {};
    }
};

// Built afresh for "clip" and again for "clipinfo", so both sides compare the same pixels. The
// single odd pixel at (1, 1) makes a moved or flipped picture differ from a plain fill.
QImage clipImage()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(12, 200, 90));
    image.setPixelColor(1, 1, QColor(250, 10, 10));
    return image;
}

void answer(const QString& line)
{
    // std::endl flushes as well. Into a pipe the output would otherwise sit in a buffer while the
    // reader waits for its answer.
    std::cout << line.toStdString() << std::endl;
}

QString rect(const QRect& r)
{
    // A window at 40, 40 of 420 by 320 reads "40 40 420 320".
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Wyvra Qt Target"));
    auto* layout = new QVBoxLayout(&window);
    auto* email = new QLineEdit;
    email->setAccessibleName(QStringLiteral("Email"));
    email->setPlaceholderText(QStringLiteral("Email"));
    auto* password = new QLineEdit;
    password->setAccessibleName(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    auto* notes = new QTextEdit;
    notes->setAccessibleName(QStringLiteral("Notes"));
    // Returning nullptr leaves the other widgets to Qt's own accessibility classes.
    QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
        if (object && object->objectName() == QLatin1String("plain"))
            return new TextOnlyAccessible(static_cast<QLineEdit*>(object));
        return nullptr;
    });
    auto* plain = new QLineEdit;
    // Set before the widget is used further: the factory knows it only by this name, and Qt keeps
    // the interface it first creates for an object.
    plain->setObjectName(QStringLiteral("plain"));
    plain->setAccessibleName(QStringLiteral("Plain"));
    // The fields were made without a parent; adding them to the layout hands them to the window,
    // which deletes them.
    layout->addWidget(email);
    layout->addWidget(password);
    layout->addWidget(notes);
    layout->addWidget(plain);
    window.resize(420, 320);
    window.move(40, 40);
    window.show();

    // Any other name, or none at all, gives notes. Commands that take no field therefore get a
    // target too and simply don't use it.
    const auto widget = [&](const QString& name) -> QWidget* {
        if (name == QLatin1String("email"))
            return email;
        if (name == QLatin1String("password"))
            return password;
        if (name == QLatin1String("plain"))
            return plain;
        return notes;
    };

    // A code-point offset as a position in the field's UTF-16 text.
    const auto position = [&](QWidget* target, int offset) {
        const QString text = qobject_cast<QLineEdit*>(target) ? static_cast<QLineEdit*>(target)->text() : notes->toPlainText();
        qsizetype at = 0;
        // A surrogate pair is one character but two units. In "a", an emoji and "b", offset 2
        // steps to 1 and then 3, so the result is 3. Offsets past the end stop at the text's
        // length, and negative ones give 0.
        for (int counted = 0; counted < offset && at < text.size(); ++counted)
            at += (text[at].isHighSurrogate() && at + 1 < text.size()) ? 2 : 1;
        return int(at);
    };

    // Reading from the event loop keeps the window and its accessibility answering between
    // commands.
    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        // The end of input quits too, so the program doesn't outlive the test that holds its pipe.
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QString line = QString::fromStdString(raw);
        // Missing words are read with value(), which gives an empty string, and toInt() turns that
        // into 0.
        const QStringList words = line.split(QLatin1Char(' '));
        const QString command = words.value(0);
        QWidget* target = widget(words.value(1));
        if (command == QLatin1String("focus")) {
            // A field gets the keyboard only in an active window. "ok" means the request was made,
            // not that the focus has already arrived.
            window.activateWindow();
            target->setFocus(Qt::OtherFocusReason);
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("text")) {
            // Taken from the whole line, so spaces in the text survive: "text notes a  b" gives "a
            // b".
            QString text = line.section(QLatin1Char(' '), 2);
            // A real line break would end the command, so it travels as a backslash and an "n".
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            if (auto* edit = qobject_cast<QLineEdit*>(target)) {
                edit->setText(text);
            } else {
                notes->setPlainText(text);
                // setPlainText() leaves the cursor at the start, while QLineEdit::setText()
                // already puts it at the end.
                notes->moveCursor(QTextCursor::End);
            }
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("select")) {
            // Start and end are converted separately, so the length passed to setSelection() is in
            // UTF-16 units: one emoji selected after "a" is 1 to 3, length 2.
            const int start = position(target, words.value(2).toInt());
            const int end = position(target, words.value(3).toInt());
            if (auto* edit = qobject_cast<QLineEdit*>(target)) {
                edit->setSelection(start, end - start);
            } else {
                // textCursor() returns a copy, so the selection shows only after setTextCursor().
                // KeepAnchor holds the start in place while the position moves to the end.
                QTextCursor cursor = notes->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                notes->setTextCursor(cursor);
            }
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("geometry")) {
            answer(rect(QRect(target->mapToGlobal(QPoint(0, 0)), target->size())));
        } else if (command == QLatin1String("cursor")) {
            // Uses notes whatever NAME says, but the name must be there because the position is
            // read as the third word. A cursor of its own leaves the field's caret where it is.
            QTextCursor cursor(notes->document());
            cursor.setPosition(position(notes, words.value(2).toInt()));
            const QRect r = notes->cursorRect(cursor);
            // cursorRect() counts from the viewport, so mapping from notes itself would be off by
            // its frame.
            answer(rect(QRect(notes->viewport()->mapToGlobal(r.topLeft()), r.size())));
        } else if (command == QLatin1String("clip")) {
            auto* data = new QMimeData;
            data->setText(QStringLiteral("before"));
            data->setHtml(QStringLiteral("<b>before</b>"));
            data->setImageData(clipImage());
            // The clipboard takes ownership of the data, so it must not be deleted here.
            QGuiApplication::clipboard()->setMimeData(data);
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("clipinfo")) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            // Text marked as a secret for clipboard managers: "secret" and the text.
            if (data && data->data(QStringLiteral("x-kde-passwordManagerHint")) == "secret") {
                answer(QStringLiteral("secret ") + data->text());
                return;
            }
            // Each kind is checked on its own, so the answer shows what got lost: "text html
            // image" when all came back, "text image" without the HTML.
            QStringList found;
            if (data && data->text() == QLatin1String("before"))
                found << QStringLiteral("text");
            // Looks for the fragment only, since HTML may come back wrapped in more markup.
            if (data && data->html().contains(QLatin1String("<b>before</b>")))
                found << QStringLiteral("html");
            // The image can return in another pixel format, so it is converted to that of
            // clipImage() before comparing.
            if (data && data->hasImage() && qvariant_cast<QImage>(data->imageData()).convertToFormat(QImage::Format_RGB32) == clipImage())
                found << QStringLiteral("image");
            answer(found.isEmpty() ? QStringLiteral("none") : found.join(QLatin1Char(' ')));
        } else if (command == QLatin1String("blur")) {
            // With no focused widget there is nothing to clear, and the answer is still "ok".
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("quit")) {
            // The one known command without an answer; the end of the process is the sign.
            app.quit();
        } else {
            answer(QStringLiteral("unknown"));
        }
    });
    // Sent once the window is shown and the commands are connected, so a test can wait for it
    // before writing. winId() also makes sure that the native window exists.
    answer(QStringLiteral("ready %1").arg(window.winId()));
    return app.exec();
}
