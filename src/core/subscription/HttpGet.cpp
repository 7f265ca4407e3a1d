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
        : m_url(url), m_request(request(url, headers)), m_limits(limits), m_reader(limits.maxBodyBytes) {
        m_silence.setSingleShot(true);
        m_silence.setInterval(limits.silenceTimeoutMs);
        connect(&m_silence, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("the server sent nothing for %1 s").arg(seconds(m_limits.silenceTimeoutMs)));
        });
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(limits.totalTimeoutMs);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("the download took longer than %1 s").arg(seconds(m_limits.totalTimeoutMs)));
        });
        connect(&m_socket, &QIODevice::readyRead, this, [this] { readAvailable(); });
        connect(&m_socket, &QAbstractSocket::disconnected, this, [this] { connectionEnded(); });
        connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                connectionEnded();
            else
                fail(m_socket.errorString());
        });
    }

    void start() {
        const bool tls = m_url.scheme() == QLatin1String("https");
        const QString host = m_url.host(QUrl::EncodeUnicode);
        const auto port = static_cast<quint16>(m_url.port(tls ? 443 : 80));
        const auto send = [this] {
            m_silence.start();
            m_socket.write(m_request);
        };
        m_silence.start();
        m_deadline.start();
        if (tls) {
            connect(&m_socket, &QSslSocket::encrypted, this, send);
            m_socket.connectToHostEncrypted(host, port);
        } else {
            connect(&m_socket, &QAbstractSocket::connected, this, send);
            m_socket.connectToHost(host, port);
        }
    }

    [[nodiscard]] bool isFinished() const { return m_finished; }
    [[nodiscard]] Outcome result() const {
        if (m_failure.isEmpty())
            return Outcome{m_reader.answer(), QString()};
        return Outcome{std::nullopt, m_failure};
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

    static QString seconds(int ms) { return QString::number(ms / 1000.0, 'g', 6); }

    void readAvailable() {
        if (m_finished)
            return;
        m_silence.start();
        switch (m_reader.feed(m_socket.readAll())) {
        case ResponseReader::State::Done:
            end();
            break;
        case ResponseReader::State::Failed:
            failedAnswer();
            break;
        case ResponseReader::State::NeedMore:
            break;
        }
    }

    void connectionEnded() {
        if (m_finished)
            return;
        m_reader.feed(m_socket.readAll());
        if (m_reader.finish() == ResponseReader::State::Done)
            end();
        else
            failedAnswer();
    }

    void failedAnswer() {
        fail(QStringLiteral("the answer is malformed, cut off or larger than %1 bytes").arg(m_limits.maxBodyBytes));
    }

    void fail(const QString& reason) {
        if (m_finished)
            return;
        m_failure = reason.isEmpty() ? QStringLiteral("the connection failed") : reason;
        end();
    }

    void end() {
        if (m_finished)
            return;
        m_finished = true;
        m_silence.stop();
        m_deadline.stop();
        m_socket.abort();
        emit finished();
    }

    QUrl m_url;
    QByteArray m_request;
    Limits m_limits;
    QSslSocket m_socket;
    QTimer m_silence;
    QTimer m_deadline;
    ResponseReader m_reader;
    bool m_finished = false;
    QString m_failure;
};

} // namespace

QCoro::Task<Outcome> get(QUrl url, Headers headers, Limits limits) {
    auto* exchange = new Exchange(url, headers, limits);
    exchange->start();
    if (!exchange->isFinished())
        co_await qCoro(exchange, &Exchange::finished);
    Outcome outcome = exchange->result();
    exchange->deleteLater();
    co_return outcome;
}

} // namespace HttpGet

#include "HttpGet.moc"
