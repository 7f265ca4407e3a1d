#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// One HTTP/1.1 GET on a connection of its own. QNetworkAccessManager joins the values of a header
// that occurs more than once with ", ", so a repeated header cannot be told from one value that
// holds a comma; here the header lines come back as the server sent them. Redirects are not
// followed: a 3xx answer is handed back like any other, and the caller decides where to go and with
// which headers.
namespace HttpGet {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Answer {
    int status = 0;
    Headers headers; // in the server's order, repeated names kept apart
    QByteArray body; // without the transfer coding
};

struct Limits {
    int silenceTimeoutMs = 30000; // no byte for this long ends the exchange
    qint64 maxBodyBytes = 32LL * 1024 * 1024;
};

// None on any failure: no connection, a server certificate that does not verify, silence, a body
// over the limit, a malformed or cut-off answer. `headers` go out after "Host".
QCoro::Task<std::optional<Answer>> get(QUrl url, Headers headers, Limits limits);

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
