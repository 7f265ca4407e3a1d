#include "WinCoreUtil.h"

#include "log/LogUtil.h"

#include <QDebug>
#include <algorithm>

namespace {

// A poll stops after this many reads even when the pipe still holds data, so a core that never
// stops writing cannot keep the interface thread busy; the rest waits for the next tick.
constexpr int maxReadsPerPoll = 256;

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

void WinCoreUtil::redirectNativeOutput() {
    static WinCoreUtil* capture = nullptr; // lives until the process ends, like the redirection
    if (capture != nullptr)
        return;
    capture = new WinCoreUtil;
    capture->start();
}

WinCoreUtil::WinCoreUtil(QObject* parent) : QObject(parent) {
    m_timer.setInterval(pollInterval);
    connect(&m_timer, &QTimer::timeout, this, &WinCoreUtil::poll);
}

WinCoreUtil::~WinCoreUtil() {
    stop();
}

bool WinCoreUtil::start() {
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
    m_timer.start();
    return true;
}

void WinCoreUtil::poll() {
    char buffer[entrySize];
    for (int i = 0; i < maxReadsPerPoll; ++i) {
        const auto carried = m_pending.size();
        std::copy(m_pending.cbegin(), m_pending.cend(), buffer);
        const auto count = static_cast<qsizetype>(m_capture.read(buffer + carried, sizeof(buffer) - carried));
        if (count == 0)
            return;
        const qsizetype size = carried + count;
        const qsizetype whole = completeLength(buffer, size);
        m_pending = QByteArray(buffer + whole, size - whole);
        if (whole > 0)
            LogUtil::addCoreLog(QString::fromUtf8(buffer, whole));
    }
}

void WinCoreUtil::stop() {
    m_timer.stop();
    poll();
    m_capture.restore();
    m_pending.clear();
}
