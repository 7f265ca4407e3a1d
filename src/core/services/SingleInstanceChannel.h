#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {
class PipeClaim;
}
class QLocalServer;
class QLockFile;
class QLocalSocket;

// Keeps one instance of the program per user and receives deep links.
//
// The first instance listens on a local socket that only the same user can reach (a socket file in
// the user's private runtime folder on Linux, a named pipe restricted to the user on Windows); a later
// start hands its first argument, or "wakeup", over that socket and ends. One connection carries one
// message: the receiver reads to the end of the stream (at most maxMessageSize bytes), decodes strict
// UTF-8, trims it and handles it.
//
// Every other message is a deep link, handed on with deepLinkReceived. Links that arrive while nobody
// listens (the first instance's own argument, handled during start-up) are kept and handed to the first
// listener that connects, once.
class SingleInstanceChannel : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 maxMessageSize = 64 * 1024;
    static inline const QString importPrefix = QStringLiteral("kelmora://import/");
    static inline const QString controlPrefix = QStringLiteral("kelmora://control/");
    // What a start without an argument hands over: bring the window to the front.
    static inline const QString wakeupMessage = QStringLiteral("wakeup");
    // What `kelmora --exit` hands over: end the way "Выход" ends. Only a program of this user can send it; a
    // kelmora:// link that a web page opens is never this word.
    static inline const QString exitMessage = QStringLiteral("exit");

    // serverName: the socket path or pipe name; empty means the per-user default.
    explicit SingleInstanceChannel(QString serverName = {}, QObject* parent = nullptr);
    ~SingleInstanceChannel() override;

    // The per-user endpoint: $XDG_RUNTIME_DIR/kelmora-instance.sock when that folder is private (else a private
    // folder in the user's cache) on Linux, a pipe named after the user's security identifier on Windows. Throws
    // KelmoraError when there is no private place for it.
    static QString defaultServerName();

    // Claims the endpoint. True: this is the first instance (and the first argument, if any, has been
    // handed to handleMessage). False: another instance runs and has been given the first argument
    // or "wakeup"; the caller ends the process with exit code 0. Throws KelmoraError when this would be
    // the first instance but cannot listen (or cannot take the claim at all): nobody would answer.
    //
    // The claim is a lock file beside the endpoint, held for this object's life (the program's), so
    // that two starts at the same moment never both become the first: the loser hands over instead,
    // waiting a little for the winner to start listening (and throws KelmoraError when nobody answers
    // in time). The lock ends with the process, also when it crashes.
    bool init(const QStringList& arguments);

    // The lock file that holds the claim on an endpoint.
    static QString lockFileName(const QString& serverName);

    // Handles one received text: "wakeup" asks for the window; anything else is a deep link.
    void handleMessage(const QString& text);

    [[nodiscard]] const QString& serverName() const { return m_serverName; }

    // True when an instance answers on the endpoint. The probe sends nothing, which the instance ignores.
    static bool isRunning(const QString& serverName);

    // Asks the instance that runs on the endpoint, if any, to end, and waits until it has ended (its claim is free)
    // for at most waitMs. True when no instance runs any more.
    static bool requestExit(const QString& serverName, int waitMs);

    // Sends one message to a running instance. False, with the reason in error, when that fails.
    static bool sendMessage(const QString& serverName, const QString& message, QString* error);

signals:
    void deepLinkReceived(const QString& link);
    // Someone asked for the window: show it and give it the focus.
    void wakeupRequested();
    // Another start asked this program to end (exitMessage).
    void exitRequested();

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    // Takes the claim on the endpoint: true when this is the first instance. Throws KelmoraError when the claim
    // cannot be taken at all.
    bool takeClaim();
    bool listen(QString* error);
    bool handOver(const QStringList& arguments);
    void acceptConnections();
    void serve(QLocalSocket* socket);
    void finishMessage(const QByteArray& bytes);

    QString m_serverName;
#ifdef Q_OS_LINUX
    int m_claimFd = -1; // the lock file, flock-ed for the program's life
#else
    std::unique_ptr<QLockFile> m_claim;
#endif
    QLocalServer* m_serverSocket = nullptr;
#ifdef Q_OS_WIN
    std::unique_ptr<platform::PipeClaim> m_pipeClaim; // the pipe's first instance, held while listening
#endif
    QStringList m_unheard; // deep links received before anyone listened
};
