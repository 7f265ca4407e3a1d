#include "LatencyBoard.h"

#include "singbox/LatencyTester.h"

namespace {

const QString testing = QStringLiteral("testing");

} // namespace

LatencyBoard::LatencyBoard(LatencyTester& tester, QObject* parent) : QObject(parent), m_tester(tester) {
    connect(&m_tester, &LatencyTester::result, this, [this](const QString& id, int delayMs, const QString& error) {
        record(id, {delayMs, error});
    });
    connect(&m_tester, &LatencyTester::runningChanged, this, &LatencyBoard::runningChanged);
}

LatencyBoard& LatencyBoard::shared() {
    static LatencyBoard board(LatencyTester::shared());
    return board;
}

LatencyBoard* LatencyBoard::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

bool LatencyBoard::isRunning() const {
    return m_tester.isRunning();
}

bool LatencyBoard::test(const QStringList& ids) {
    if (m_tester.isRunning() || ids.isEmpty())
        return false;
    for (const QString& id : ids)
        m_entries[id] = {-1, testing};
    ++m_revision;
    emit changed();
    if (m_tester.start(ids))
        return true;
    for (const QString& id : ids)
        m_entries[id] = {-1, QStringLiteral("error")};
    ++m_revision;
    emit changed();
    return false;
}

void LatencyBoard::record(const QString& id, Entry entry) {
    m_entries[id] = std::move(entry);
    ++m_revision;
    emit changed();
}

QString LatencyBoard::text(const QString& id, int /*revision*/) const {
    const auto found = m_entries.constFind(id);
    if (found == m_entries.cend())
        return {};
    if (found->error.isEmpty())
        return QStringLiteral("%1 мс").arg(found->delayMs);
    if (found->error == testing)
        return QStringLiteral("…");
    if (found->error == QLatin1String("timeout"))
        return QStringLiteral("timeout");
    return QStringLiteral("ошибка");
}

QString LatencyBoard::grade(const QString& id, int /*revision*/) const {
    const auto found = m_entries.constFind(id);
    if (found == m_entries.cend())
        return {};
    if (found->error.isEmpty())
        return found->delayMs < slowFromMs ? QStringLiteral("good") : QStringLiteral("slow");
    return found->error == testing ? testing : QStringLiteral("failed");
}

qint64 LatencyBoard::rank(const QString& id) const {
    constexpr qint64 failed = qint64(1) << 40;
    const auto found = m_entries.constFind(id);
    if (found == m_entries.cend() || found->error == testing)
        return failed * 2;
    return found->error.isEmpty() ? found->delayMs : failed;
}
