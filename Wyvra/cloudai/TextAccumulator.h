#pragma once

#include <QString>

#include <functional>
#include <mutex>

// What a streamed answer shares between its piece handler (on the main thread) and the task that
// reads the result, each guarded by its own lock.
namespace wyvra::CloudAIService {

// The answer collected so far and whether any text was handed out.
class TextAccumulator final {
public:
    // Unless forced, drops the piece when the text already holds maxUtf8Bytes bytes or more, so
    // the text may end one piece past the limit. A non-empty piece that is kept marks emitted.
    void append(const QString& piece, qsizetype maxUtf8Bytes, bool force = false);
    // Empties the text; emitted stays.
    void clear();

    QString text() const;
    bool emitted() const;
    // Appends without a limit and marks emitted for a non-empty piece.
    void appendEmitted(const QString& piece);

private:
    mutable std::mutex m_lock;
    QString m_text;
    qsizetype m_utf8Bytes = 0;
    bool m_emitted = false;
};

// The first-token flag of the own-key answer streams: set once any text was shown.
class BoolFlag final {
public:
    void set()
    {
        std::scoped_lock lock(m_lock);
        m_flag = true;
    }
    bool flag() const
    {
        std::scoped_lock lock(m_lock);
        return m_flag;
    }

private:
    mutable std::mutex m_lock;
    bool m_flag = false;
};

using DeltaHandler = std::function<void(const QString&)>;

// On the main thread: appends the piece to the accumulator (releasing its lock), then hands it on.
void emitDelta(const QString& piece, TextAccumulator& accumulator, const DeltaHandler& onDelta);
// The same after setting the flag for a non-empty piece (flag first, never both locks at once).
void emitDeltaMarkingFirst(const QString& piece, BoolFlag& firstTokenFlag, TextAccumulator& accumulator,
                           const DeltaHandler& onDelta);

} // namespace wyvra::CloudAIService
