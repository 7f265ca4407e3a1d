/*
 * Performs one GET over a fresh TCP or TLS socket and gives the coroutine awaiting get() either
 * the parsed answer or none. get() creates an Exchange on the heap and starts it; the socket's
 * signals then push the incoming bytes through a ResponseReader. Success, errors, the timeout and
 * the closing of the connection all meet in end(), which settles the outcome once and emits
 * finished(). That signal resumes get(), which takes the result before scheduling the Exchange for
 * deletion.
 */
#include "HttpGet.h"

#include <QObject>
#include <QSslSocket>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace HttpGet {

namespace {

// Drives one socket through a request and its answer. Deleted later, never inside one of its own
// socket's signals.
class Exchange : public QObject {
    Q_OBJECT

public:
    Exchange(const QUrl& url, const Headers& headers, Limits limits)
        : m_url(url), m_request(request(url, headers)), m_reader(limits.maxBodyBytes) {
        m_silence.setSingleShot(true);
        m_silence.setInterval(limits.silenceTimeoutMs);
        connect(&m_silence, &QTimer::timeout, this, [this] { end(false); });
        connect(&m_socket, &QIODevice::readyRead, this, [this] { readAvailable(); });
        connect(&m_socket, &QAbstractSocket::disconnected, this, [this] { connectionEnded(); });
        connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                connectionEnded();
            else
                end(false);
        });
    }

    void start() {
        const bool tls = m_url.scheme() == QLatin1String("https");
        const QString host = m_url.host(QUrl::EncodeUnicode);
        const auto port = static_cast<quint16>(m_url.port(tls ? 443 : 80));
        // Over TLS this waits for encrypted(), so the request and its headers are not written
        // before the handshake is complete. Restarting the timer gives the server a full interval
        // to answer, apart from the time spent connecting.
        const auto send = [this] {
            m_silence.start();
            m_socket.write(m_request);
        };
        m_silence.start();
        if (tls) {
            connect(&m_socket, &QSslSocket::encrypted, this, send);
            m_socket.connectToHostEncrypted(host, port);
        } else {
            connect(&m_socket, &QAbstractSocket::connected, this, send);
            m_socket.connectToHost(host, port);
        }
    }

    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] std::optional<Answer> result() const {
        return m_succeeded ? std::optional<Answer>(m_reader.answer()) : std::nullopt;
    }

signals:
    void finished();

private:
    static QByteArray request(const QUrl& url, const Headers& headers) {
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        QByteArray host = url.host(QUrl::EncodeUnicode).toUtf8();
        // QUrl gives an IPv6 host without brackets, so ::1 becomes [::1] here; otherwise its
        // colons would run into the port's.
        if (host.contains(':'))
            host = '[' + host + ']';
        const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
        if (url.port(defaultPort) != defaultPort)
            host += ':' + QByteArray::number(url.port());
        // Without "Accept-Encoding" a server may pick any content coding; the body is wanted as it is.
        QByteArray text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nAccept-Encoding: identity\r\n";
        for (const auto& [name, value] : headers)
            text += name + ": " + value + "\r\n";
        return text + "\r\n";
    }

    void readAvailable() {
        if (m_finished)
            return;
        m_silence.start();
        switch (m_reader.feed(m_socket.readAll())) {
        case ResponseReader::State::Done:
            end(true);
            break;
        case ResponseReader::State::Failed:
            end(false);
            break;
        case ResponseReader::State::NeedMore:
            break;
        }
    }

    void connectionEnded() {
        if (m_finished)
            return;
        // Bytes that arrived together with the close may still be unread, so they go in before
        // finish() decides. A remote close can show up both as an error and as disconnected(); the
        // first one settles the exchange.
        m_reader.feed(m_socket.readAll());
        end(m_reader.finish() == ResponseReader::State::Done);
    }

    void end(bool succeeded) {
        if (m_finished)
            return;
        // Set before abort(), which can emit disconnected() at once and lead back into
        // connectionEnded(); the flag turns that into a no-op, so finished() is emitted only once.
        m_finished = true;
        m_succeeded = succeeded;
        m_silence.stop();
        m_socket.abort();
        emit finished();
    }

    QUrl m_url;
    QByteArray m_request;
    QSslSocket m_socket;
    QTimer m_silence;
    ResponseReader m_reader;
    bool m_finished = false;
    bool m_succeeded = false;
};

} // namespace

QCoro::Task<std::optional<Answer>> get(QUrl url, Headers headers, Limits limits) {
    auto* exchange = new Exchange(url, headers, limits);
    exchange->start();
    // If start() has already failed, finished() was emitted with nobody waiting, and awaiting it
    // now would never resume.
    if (!exchange->isFinished())
        co_await qCoro(exchange, &Exchange::finished);
    std::optional<Answer> answer = exchange->result();
    exchange->deleteLater();
    co_return answer;
}

} // namespace HttpGet

#include "HttpGet.moc"
