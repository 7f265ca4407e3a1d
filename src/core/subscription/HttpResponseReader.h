#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// The reading side of HttpGet, kept apart from the network code: bytes in, an answer or a failure
// out.
namespace HttpGet {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Answer {
    int status = 0;
    Headers headers; // in the server's order, repeated names kept apart
    QByteArray body; // without the transfer coding
};

// Reads one response from the bytes of a connection, as they arrive. Informational (1xx) heads are
// passed over; the body is framed by "Transfer-Encoding: chunked", "Content-Length" or the end of
// the connection.
class ResponseReader {
public:
    enum class State { NeedMore, Done, Failed };

    explicit ResponseReader(qint64 maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}

    State feed(const QByteArray& bytes);
    // The connection has ended.
    State finish();
    [[nodiscard]] const Answer& answer() const { return m_answer; }

private:
    enum class Framing { Length, Chunked, Close };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    State parse();
    State parseHead();
    State parseChunks();
    std::optional<QByteArray> takeLine();
    State fail() { return m_state = State::Failed; }

    qint64 m_maxBodyBytes;
    QByteArray m_raw;
    qsizetype m_headBytes = 0; // of all heads and trailer lines so far
    bool m_haveHead = false;
    Framing m_framing = Framing::Close;
    Chunk m_chunk = Chunk::Size;
    qint64 m_remaining = 0;
    State m_state = State::NeedMore;
    Answer m_answer;
};

} // namespace HttpGet
