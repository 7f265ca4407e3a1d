#include "LoopbackHttpServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

QString LoopbackHttpServer::dataPath(const QString& name) {
    return QStringLiteral(KELMORA_TEST_DATA "/tls/") + name;
}

void LoopbackHttpServer::trustTestAuthority() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(dataPath(QStringLiteral("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(config);
}

LoopbackHttpServer::LoopbackHttpServer(Tls tls, QObject* parent) : QObject(parent), m_tls(tls) {
    if (tls == Tls::None) {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                handle(socket);
        });
    } else {
        auto server = std::make_unique<QSslServer>();
        const QString name = tls == Tls::Trusted ? QStringLiteral("server") : QStringLiteral("untrusted");
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(readFile(dataPath(name + QStringLiteral(".pem")))));
        config.setPrivateKey(QSslKey(readFile(dataPath(name + QStringLiteral(".key"))), QSsl::Ec));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(config);
        connect(server.get(), &QSslServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                handle(socket);
        });
        m_server = std::move(server);
    }
    m_server->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

void LoopbackHttpServer::serve(Response response) {
    m_handler = [response](const Request&) { return response; };
}

quint16 LoopbackHttpServer::port() const {
    return m_server->serverPort();
}

QString LoopbackHttpServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls == Tls::None ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(port())
        .arg(path);
}

void LoopbackHttpServer::handle(QTcpSocket* socket) {
    socket->setParent(this);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        buffer->clear();
        m_requests.append(request);
        const Response response = m_handler ? m_handler(request) : Response{404, {}, {}};

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        bool hasLength = false;
        for (const auto& [name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
            hasLength = hasLength || name.toLower() == "content-length";
        }
        if (!hasLength && response.mode == Response::Mode::Normal)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        switch (response.mode) {
        case Response::Mode::Normal:
            socket->write(response.body);
            socket->disconnectFromHost();
            break;
        case Response::Mode::StallAfterHeaders:
            socket->write(response.body); // a first piece, then silence
            break;
        case Response::Mode::ResetAfterHeaders:
            socket->flush();
            socket->abort();
            break;
        case Response::Mode::Trickle: {
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<qsizetype>(0);
            connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = response.body] {
                if (*sent == body.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(body.mid((*sent)++, 1));
            });
            timer->start(100);
            break;
        }
        }
    });
}
