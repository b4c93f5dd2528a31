// A small Qt program whose fields the writing helper's end-to-end tests read over AT-SPI. It takes
// commands on standard input, one a line, and answers each on standard output:
//   focus NAME | blur | text NAME TEXT | select NAME START END | geometry NAME | cursor NAME POSITION | quit
// NAME is email, password or notes; TEXT has "\n" for line breaks. START, END and POSITION count
// characters (code points), as AT-SPI does; Qt's own positions count UTF-16 units.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void answer(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

QString rect(const QRect& r)
{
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
    layout->addWidget(email);
    layout->addWidget(password);
    layout->addWidget(notes);
    window.resize(420, 320);
    window.move(40, 40);
    window.show();

    const auto widget = [&](const QString& name) -> QWidget* {
        if (name == QLatin1String("email"))
            return email;
        if (name == QLatin1String("password"))
            return password;
        return notes;
    };

    // A code-point offset as a position in the field's UTF-16 text.
    const auto position = [&](QWidget* target, int offset) {
        const QString text = qobject_cast<QLineEdit*>(target) ? static_cast<QLineEdit*>(target)->text() : notes->toPlainText();
        qsizetype at = 0;
        for (int counted = 0; counted < offset && at < text.size(); ++counted)
            at += (text[at].isHighSurrogate() && at + 1 < text.size()) ? 2 : 1;
        return int(at);
    };

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QString line = QString::fromStdString(raw);
        const QStringList words = line.split(QLatin1Char(' '));
        const QString command = words.value(0);
        QWidget* target = widget(words.value(1));
        if (command == QLatin1String("focus")) {
            window.activateWindow();
            target->setFocus(Qt::OtherFocusReason);
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("text")) {
            QString text = line.section(QLatin1Char(' '), 2);
            text.replace(QLatin1String("\\n"), QLatin1String("\n"));
            if (auto* edit = qobject_cast<QLineEdit*>(target)) {
                edit->setText(text);
            } else {
                notes->setPlainText(text);
                notes->moveCursor(QTextCursor::End);
            }
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("select")) {
            const int start = position(target, words.value(2).toInt());
            const int end = position(target, words.value(3).toInt());
            if (auto* edit = qobject_cast<QLineEdit*>(target)) {
                edit->setSelection(start, end - start);
            } else {
                QTextCursor cursor = notes->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(end, QTextCursor::KeepAnchor);
                notes->setTextCursor(cursor);
            }
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("geometry")) {
            answer(rect(QRect(target->mapToGlobal(QPoint(0, 0)), target->size())));
        } else if (command == QLatin1String("cursor")) {
            QTextCursor cursor(notes->document());
            cursor.setPosition(position(notes, words.value(2).toInt()));
            const QRect r = notes->cursorRect(cursor);
            answer(rect(QRect(notes->viewport()->mapToGlobal(r.topLeft()), r.size())));
        } else if (command == QLatin1String("blur")) {
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            answer(QStringLiteral("ok"));
        } else if (command == QLatin1String("quit")) {
            app.quit();
        } else {
            answer(QStringLiteral("unknown"));
        }
    });
    answer(QStringLiteral("ready %1").arg(window.winId()));
    return app.exec();
}
