#pragma once

#include "tests/support/FakeBackend.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <optional>

class QTcpSocket;

namespace wyvra::testing {

// One accepted connection of FakeBackend: reads requests one after another (keep-alive,
// Content-Length and chunked bodies, "Expect: 100-continue") and writes each answer as its
// Response says, one answer at a time.
class FakeHttpConnection final : public QObject {
    Q_OBJECT
public:
    FakeHttpConnection(QTcpSocket* socket, FakeBackend& backend, int id);

    bool isConnected() const;

    // For LiveStream.
    void writeLiveChunk(const QByteArray& chunk);
    void finishLive();
    void dropLive();
    // Answers the request FakeBackend::hold kept waiting.
    void answerHeld();

private:
    enum class ParseState { head, fixedBody, chunkSize, chunkData, chunkTrailer };

    void readIncoming();
    bool parseStep(); // false: needs more bytes
    bool parseHead();
    void completeRequest();
    void rejectMalformed();

    void serveNext();
    void answer(FakeBackend::Request request);
    void deliver(const FakeBackend::Response& response);
    void sendNextPiece();
    void endAnswer();
    void close();
    void dropMidAnswer();

    QTcpSocket* m_socket = nullptr; // child of this
    FakeBackend& m_backend;
    int m_id = 0;

    QByteArray m_in;
    ParseState m_state = ParseState::head;
    FakeBackend::Request m_parsing;
    qsizetype m_remaining = 0;
    int m_requestsSeen = 0;
    QList<FakeBackend::Request> m_queue;
    std::optional<FakeBackend::Request> m_held;

    // The answer in progress.
    bool m_busy = false;
    bool m_headRequest = false;
    bool m_closeAfter = false;
    bool m_chunked = false;
    bool m_closing = false;
    QList<QByteArray> m_pieces;
    qsizetype m_nextPiece = 0;
    std::chrono::milliseconds m_interval{0};
    qsizetype m_bodyBudget = -1; // >= 0: close after this many more body bytes
};

} // namespace wyvra::testing
