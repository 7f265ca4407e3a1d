#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or with TLS (the certificates of
// tests/data/tls). Each connection carries one request; the handler decides the answer, which may
// also stall, arrive slowly or end in a reset.
class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
    };
    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Trickle: the body one byte every 100 ms, however long that takes.
        enum class Mode { Normal, StallAfterHeaders, ResetAfterHeaders, Trickle } mode = Mode::Normal;
    };
    using Handler = std::function<Response(const Request&)>;

    enum class Tls { None, Trusted, Untrusted };
    explicit LoopbackHttpServer(Tls tls = Tls::None, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Serves the same answer to every request.
    void serve(Response response);

    [[nodiscard]] quint16 port() const;
    // "http://127.0.0.1:PORT" (or https) followed by path.
    [[nodiscard]] QString url(const QString& path = QStringLiteral("/")) const;
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }

    // Makes the process trust the test authority (for HTTPS tests).
    static void trustTestAuthority();
    static QString dataPath(const QString& name);

private:
    void handle(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> m_server;
    Tls m_tls;
    Handler m_handler;
    QList<Request> m_requests;
};
