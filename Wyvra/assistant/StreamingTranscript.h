#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace wyvra {

// The text of the reply being produced, as the streaming bubble shows it: pieces are collected in
// `pending` and moved into `text` at most once per 50 ms (the first piece after a quiet interval at
// once), so a fast stream costs one redraw per interval. Main thread.
class StreamingTranscript final : public QObject {
    Q_OBJECT
public:
    static constexpr int flushIntervalMs = 50;

    explicit StreamingTranscript(QObject* parent = nullptr);

    const QString& text() const { return m_text; }
    const QString& pending() const { return m_pending; }

    // Adds a piece; it reaches `text` at the next flush.
    void enqueue(const QString& piece);
    // Moves what is pending into `text` now.
    void flush();
    // Replaces the whole text (a status such as "Reading example.com…"), dropping what is pending.
    void setText(const QString& text);
    // Empties both.
    void reset();

Q_SIGNALS:
    void textChanged();

private:
    void moveIntoText();

    QString m_text;
    QString m_pending;
    QTimer m_timer;
};

} // namespace wyvra
