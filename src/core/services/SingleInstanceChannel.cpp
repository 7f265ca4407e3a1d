#include "SingleInstanceChannel.h"

#include "Platform.h"
#include "log/LogUtil.h"
#include "utils/Errors.h"
#include "utils/LogRedaction.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QMetaMethod>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThread>

#include <memory>
#include <utility>

#ifdef Q_OS_WIN
#include "InstancePipe.h"
#endif
#include "Platform.h"
#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int handOverTimeoutMs = 3000;
// How long a start that lost the claim keeps trying to reach the instance that won it.
constexpr int claimWaitMs = 10000;

// The peer's user must be ours: the socket file is private already, this also keeps out a process
// that could open it anyway (root, or a file descriptor passed on).
bool peerIsSameUser(const QLocalSocket* socket) {
    return platform::socketPeerIsThisUser(socket->socketDescriptor());
}

} // namespace

SingleInstanceChannel::SingleInstanceChannel(QString serverName, QObject* parent)
    : QObject(parent), m_serverName(std::move(serverName)) {}

SingleInstanceChannel::~SingleInstanceChannel() {
    delete m_serverSocket; // stop listening before the claim is given up
#ifdef Q_OS_LINUX
    if (m_claimFd >= 0)
        ::close(m_claimFd);
#endif
}

QString SingleInstanceChannel::defaultServerName() {
#ifdef Q_OS_LINUX
    // $XDG_RUNTIME_DIR is used only when it is private already (a shared one is never made private: it is not
    // ours); else a private folder of our own in the user's cache. Never a shared folder such as /tmp, where
    // another user could make the socket or the lock first.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const std::string runtimeRefused = runtime.isEmpty() ? std::string("$XDG_RUNTIME_DIR is not set")
                                                         : platform::checkPrivateFolder(runtime.toStdString());
    if (runtimeRefused.empty())
        return runtime + QStringLiteral("/kelmora-instance.sock");
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/kelmora");
    const std::string cacheRefused = platform::makePrivateFolder(cache.toStdString());
    if (cacheRefused.empty())
        return cache + QStringLiteral("/kelmora-instance.sock");
    throw KelmoraError(QStringLiteral("No private folder for the single-instance socket: %1; %2")
                           .arg(QString::fromStdString(runtimeRefused), QString::fromStdString(cacheRefused)));
#else
    // Pipe names are global: the user's security identifier keeps users (also of other domains) apart.
    const std::string user = platform::currentUserId();
    if (user.empty())
        throw KelmoraError(QStringLiteral("Cannot read the security identifier of this user"));
    return QStringLiteral("Kelmora-instance-") + QString::fromStdString(user);
#endif
}

QString SingleInstanceChannel::lockFileName(const QString& serverName) {
    // A socket path on Linux; on Windows a pipe name, whose lock goes to the user's own temporary folder.
    return QDir::isAbsolutePath(serverName) ? serverName + QStringLiteral(".lock")
                                            : QDir::temp().filePath(serverName + QStringLiteral(".lock"));
}

bool SingleInstanceChannel::init(const QStringList& arguments) {
    if (m_serverName.isEmpty())
        m_serverName = defaultServerName();
    if (!takeClaim()) {
        qInfo().noquote()
            << QStringLiteral("Kelmora runs already (it holds %1): handing over to it").arg(lockFileName(m_serverName));
        return handOver(arguments);
    }
    QString listenError;
    if (isRunning(m_serverName)) {
        // An instance of a version without the lock file answers: it stays the first.
        qInfo().noquote()
            << QStringLiteral("Kelmora runs already (it listens on %1): handing over to it").arg(m_serverName);
        return handOver(arguments);
    }
    if (!listen(&listenError))
        throw KelmoraError(QStringLiteral("Deeplink server socket error: ") + listenError);
    if (!arguments.isEmpty())
        handleMessage(arguments.first());
    return true;
}

bool SingleInstanceChannel::takeClaim() {
    const QString path = lockFileName(m_serverName);
#ifdef Q_OS_LINUX
    // An flock ends with the process that holds it, however it ends: a lock file left behind by a crash is taken
    // over, and one held means a live instance. What the file holds does not matter.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw KelmoraError(QStringLiteral("Cannot claim the single instance at %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        throw KelmoraError(
            QStringLiteral("Cannot claim the single instance at %1: the lock belongs to another user").arg(path));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        throw KelmoraError(QStringLiteral("Cannot claim the single instance at %1: %2")
                               .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    m_claimFd = fd;
    return true;
#else
    auto claim = std::make_unique<QLockFile>(path);
    claim->setStaleLockTime(0); // held for the program's life: only a lock of an ended process is stale
    if (!claim->tryLock(0)) {
        if (claim->error() != QLockFile::LockFailedError)
            throw KelmoraError(QStringLiteral("Cannot claim the single instance at %1").arg(path));
        return false;
    }
    m_claim = std::move(claim);
    return true;
#endif
}

bool SingleInstanceChannel::handOver(const QStringList& arguments) {
    // The holder of the claim may have taken it a moment ago and not be listening yet.
    const QString message = arguments.isEmpty() ? wakeupMessage : arguments.first();
    if (const qsizetype size = message.toUtf8().size(); size > maxMessageSize) {
        // The running instance would drop it: this start says so rather than handing over something that is lost.
        qWarning().noquote() << QStringLiteral("Deeplink not handed over: %1 bytes, longer than the %2 the running "
                                               "Kelmora accepts")
                                    .arg(size)
                                    .arg(maxMessageSize);
        return false;
    }
    QDeadlineTimer deadline(claimWaitMs);
    QString sendError;
    while (!sendMessage(m_serverName, message, &sendError)) {
        if (deadline.hasExpired())
            throw KelmoraError(QStringLiteral("Kelmora runs already but did not answer within %1 s, so nothing was "
                                              "handed over to it (%2)")
                                   .arg(claimWaitMs / 1000)
                                   .arg(sendError));
        QThread::msleep(50);
    }
    return false;
}

bool SingleInstanceChannel::requestExit(const QString& serverName, int waitMs) {
    // The claim taken and given back at once (the probe's end gives it back): free means nobody runs.
    const auto claimIsFree = [&serverName] {
        try {
            return SingleInstanceChannel(serverName).takeClaim();
        } catch (const std::exception&) {
            return false;
        }
    };
    if (claimIsFree())
        return true;
    QString error;
    if (!sendMessage(serverName, exitMessage, &error))
        qInfo().noquote() << QStringLiteral("Kelmora was not asked to end: ") + error;
    // The claim is held for the program's life: once it is free, the program has ended.
    QDeadlineTimer deadline(waitMs);
    while (!claimIsFree()) {
        if (deadline.hasExpired()) {
            qWarning().noquote() << QStringLiteral("Kelmora has not ended within %1 s").arg(waitMs / 1000);
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

bool SingleInstanceChannel::listen(QString* error) {
    // Nobody answers, and this process holds the claim: a socket file left behind by an instance
    // that crashed is removed. (The probe before is needed: a user-only socket is made aside and
    // renamed into place, which would take the name from a running instance.)
#ifdef Q_OS_WIN
    // The pipe's first instance, made user-only, holds the name for the program's life: another user
    // who made the name first (to receive our links) is found here instead of being talked to.
    auto pipeClaim = std::make_unique<platform::PipeClaim>();
    std::string claimError;
    if (pipeClaim->claim(m_serverName.toStdString(), claimError) != platform::PipeClaim::Result::Claimed) {
        *error = QString::fromStdString(claimError);
        return false;
    }
#else
    QLocalServer::removeServer(m_serverName);
#endif
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        *error = server->errorString();
        return false;
    }
    m_serverSocket = server.release();
#ifdef Q_OS_WIN
    m_pipeClaim = std::move(pipeClaim);
#endif
    connect(m_serverSocket, &QLocalServer::newConnection, this, &SingleInstanceChannel::acceptConnections);
    return true;
}

bool SingleInstanceChannel::isRunning(const QString& serverName) {
#ifdef Q_OS_WIN
    // Only a pipe of this user's own instance counts; the probe sends nothing.
    std::string error;
    return platform::sendToPipe(serverName.toStdString(), {}, handOverTimeoutMs, error) == platform::PipeOwner::Ours;
#else
    QLocalSocket running;
    running.connectToServer(serverName);
    if (!running.waitForConnected(handOverTimeoutMs))
        return false;
    const bool ours = peerIsSameUser(&running);
    running.abort();
    return ours;
#endif
}

void SingleInstanceChannel::acceptConnections() {
    while (QLocalSocket* socket = m_serverSocket->nextPendingConnection())
        serve(socket);
}

void SingleInstanceChannel::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsSameUser(socket)) {
        LogUtil::addAppLogError(QStringLiteral("Deeplink connection refused: another user"));
        socket->abort();
        return;
    }
    auto bytes = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, socket, [socket, bytes] {
        bytes->append(socket->readAll());
        if (bytes->size() > maxMessageSize) {
            LogUtil::addAppLogError(
                QStringLiteral("Deeplink message dropped: longer than %1 bytes").arg(maxMessageSize));
            bytes->clear();
            socket->disconnect(); // no further reads, and no message at the end
            socket->abort();
            socket->deleteLater();
        }
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, bytes] {
        bytes->append(socket->readAll());
        finishMessage(*bytes);
    });
}

void SingleInstanceChannel::finishMessage(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return; // a start-up probe of another instance, or a sender that gave up
    if (bytes.size() > maxMessageSize) {
        LogUtil::addAppLogError(QStringLiteral("Deeplink message dropped: longer than %1 bytes").arg(maxMessageSize));
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        LogUtil::addAppLogError(QStringLiteral("Deeplink message dropped: invalid UTF-8"));
        return;
    }
    handleMessage(text.trimmed());
}

void SingleInstanceChannel::handleMessage(const QString& text) {
    // Only the exact word: an import link may well carry "wakeup" in an address or a name.
    if (text == wakeupMessage) {
        emit wakeupRequested();
        return;
    }
    if (text == exitMessage) {
        qInfo().noquote() << "Asked to end by another start";
        emit exitRequested();
        return;
    }
    // Import links carry share links and subscription addresses with their credentials.
    qInfo().noquote() << QStringLiteral("Deeplink received: ") + LogRedaction::redactLink(text);
    if (isSignalConnected(QMetaMethod::fromSignal(&SingleInstanceChannel::deepLinkReceived)))
        emit deepLinkReceived(text);
    else
        m_unheard << text;
}

void SingleInstanceChannel::connectNotify(const QMetaMethod& signal) {
    if (signal != QMetaMethod::fromSignal(&SingleInstanceChannel::deepLinkReceived) || m_unheard.isEmpty())
        return;
    // After the connection is made, from the event loop: the listener is complete by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (const QString& link : std::exchange(m_unheard, {}))
                emit deepLinkReceived(link);
        },
        Qt::QueuedConnection);
}

bool SingleInstanceChannel::sendMessage(const QString& serverName, const QString& message, QString* error) {
#ifdef Q_OS_WIN
    // Nothing is written before the pipe and the process serving it are known to be this user's.
    std::string sendError;
    const platform::PipeOwner owner =
        platform::sendToPipe(serverName.toStdString(), message.toStdString(), handOverTimeoutMs, sendError);
    if (owner != platform::PipeOwner::Ours)
        *error = owner == platform::PipeOwner::Absent ? QStringLiteral("nobody serves ") + serverName
                                                      : QString::fromStdString(sendError);
    return owner == platform::PipeOwner::Ours;
#else
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(handOverTimeoutMs)) {
        *error = socket.errorString();
        return false;
    }
    // Nothing is written to a socket that another user serves: a link carries its credentials.
    if (!peerIsSameUser(&socket)) {
        *error = QStringLiteral("%1 is served by another user").arg(serverName);
        socket.abort();
        return false;
    }
    socket.write(message.toUtf8());
    if (!socket.waitForBytesWritten(handOverTimeoutMs) && socket.bytesToWrite() > 0) {
        *error = socket.errorString();
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(handOverTimeoutMs);
    return true;
#endif
}
