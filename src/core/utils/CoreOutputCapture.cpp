#include "CoreOutputCapture.h"

#include "log/LogUtil.h"

#include <QDebug>
#include <algorithm>
#include <system_error>
#include <utility>

namespace {

// A poll moves at most this much into the log, so a core that never stops writing cannot keep the
// interface thread busy; the rest waits for the next tick.
constexpr qsizetype maxBytesPerPoll = 256 * CoreOutputCapture::entrySize;
// How long the reader thread waits for output before it looks whether it should end.
constexpr int readerWaitMs = 100;

// How many leading bytes of `bytes` form whole UTF-8 characters; the rest is the start of a
// character still to come. Invalid bytes count as whole (the decoder replaces them).
qsizetype completeLength(const char* bytes, qsizetype size) {
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, size); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for the lead byte
        const qsizetype needed = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

} // namespace

void CoreOutputCapture::redirectNativeOutput() {
    static CoreOutputCapture* capture = nullptr; // lives until the process ends, like the redirection
    if (capture != nullptr)
        return;
    capture = new CoreOutputCapture;
    capture->start();
}

CoreOutputCapture::CoreOutputCapture(QObject* parent) : QObject(parent) {
    m_timer.setInterval(pollInterval);
    connect(&m_timer, &QTimer::timeout, this, &CoreOutputCapture::poll);
}

CoreOutputCapture::~CoreOutputCapture() {
    stop();
}

bool CoreOutputCapture::start() {
    if (m_timer.isActive())
        return true;
    if (!m_capture.createPipe()) {
        qInfo().noquote() << QStringLiteral("Ошибка создания pipe");
        return false;
    }
    if (!m_capture.redirect())
        qInfo().noquote() << QStringLiteral("Ошибка перенаправления стандартного вывода");
    if (!m_capture.makeNonBlocking())
        qInfo().noquote() << QStringLiteral("Ошибка установки неблокирующего режима для pipe");
    m_stopping = false;
    try {
        m_reader = std::thread([this] { readUntilStopped(); });
    } catch (const std::system_error& error) {
        // The timer alone still captures, but a core that writes while this thread waits for it can stall.
        qWarning().noquote() << QStringLiteral("Core output reader not started: ") +
                                    QString::fromLocal8Bit(error.what());
    }
    m_timer.start();
    return true;
}

void CoreOutputCapture::readUntilStopped() {
    while (!m_stopping.load()) {
        if (!m_capture.waitReadable(readerWaitMs))
            continue;
        const std::lock_guard lock(m_mutex);
        fillInbox();
    }
}

void CoreOutputCapture::fillInbox() {
    char buffer[64 * 1024];
    for (int i = 0; i < 64; ++i) {
        const std::size_t count = m_capture.read(buffer, sizeof(buffer));
        if (count == 0)
            return;
        if (m_inbox.size() + static_cast<qsizetype>(count) <= maxBuffered)
            m_inbox.append(buffer, static_cast<qsizetype>(count));
        else
            m_dropped += static_cast<qint64>(count);
    }
}

void CoreOutputCapture::poll() {
    QByteArray bytes;
    qint64 dropped = 0;
    {
        const std::lock_guard lock(m_mutex);
        fillInbox(); // what the reader thread has not picked up yet, in order behind the inbox
        bytes = m_inbox.left(maxBytesPerPoll);
        m_inbox.remove(0, bytes.size());
        dropped = std::exchange(m_dropped, 0);
    }
    addEntries(bytes);
    if (dropped > 0)
        LogUtil::addAppLogError(
            QStringLiteral("Core output dropped: %1 bytes came faster than the log took them").arg(dropped));
}

void CoreOutputCapture::addEntries(const QByteArray& bytes) {
    const QByteArray data = std::exchange(m_pending, {}) + bytes;
    for (qsizetype offset = 0; offset < data.size();) {
        const qsizetype size = std::min(entrySize, data.size() - offset);
        const qsizetype whole = completeLength(data.constData() + offset, size);
        if (whole == 0) { // only the start of a character, at the very end
            m_pending = data.mid(offset);
            return;
        }
        LogUtil::addCoreLog(QString::fromUtf8(data.constData() + offset, whole));
        offset += whole;
    }
}

void CoreOutputCapture::stop() {
    m_timer.stop();
    m_stopping = true;
    if (m_reader.joinable())
        m_reader.join();
    // Whatever has arrived goes to the log; a core that keeps writing meanwhile cannot hold this up.
    for (qsizetype round = 0; round <= maxBuffered / maxBytesPerPoll; ++round) {
        poll();
        const std::lock_guard lock(m_mutex);
        if (m_inbox.isEmpty())
            break;
    }
    m_capture.restore();
    m_pending.clear();
}
