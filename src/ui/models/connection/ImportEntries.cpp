#include "ImportEntries.h"

#include "log/LogUtil.h"
#include "subscription/ImportService.h"
#include "utils/Errors.h"
#include "utils/FileUtil.h"
#include "utils/Utils.h"

#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <QCoro/QCoroTimer>

ImportEntries::ImportEntries(ImportService& imports, Ui ui, int reloadDelayMs, QObject* parent)
    : QObject(parent), m_imports(imports), m_ui(std::move(ui)), m_reloadDelayMs(reloadDelayMs) {}

// The entries may end while an import or the pause before the reload runs (its task is detached): after
// every wait the coroutines below first check that they still exist.
QCoro::Task<> ImportEntries::reloadSoon() {
    QPointer<ImportEntries> self(this);
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(m_reloadDelayMs);
    co_await timer;
    if (self)
        m_ui.reloadLists();
}

QCoro::Task<> ImportEntries::importText(QString text) {
    QPointer<ImportEntries> self(this);
    m_ui.showLoading();
    auto loading = qScopeGuard([this, self] {
        if (self)
            m_ui.hideLoading();
    });
    int count = 0;
    QString storeFailure; // a write that failed ends the import, and the notice names it
    try {
        count = co_await m_imports.import(text, QString());
    } catch (const StoreError& error) {
        storeFailure = error.message();
        LogUtil::addAppLog(storeFailure);
    } catch (const std::exception&) {
        LogUtil::addAppLog(errorText(std::current_exception()));
    }
    loading.dismiss();
    if (!self)
        co_return;
    m_ui.hideLoading();
    if (!storeFailure.isEmpty()) {
        m_ui.showNotice(QStringLiteral("Ошибка: ") + storeFailure);
        co_return;
    }
    if (count < 1) {
        m_ui.showNotice(QStringLiteral("Ошибка"));
        co_return;
    }
    m_ui.showNotice(QStringLiteral("Успешно"));
    co_await reloadSoon();
}

QCoro::Task<> ImportEntries::importClipboard() {
    QPointer<ImportEntries> self(this);
    try {
        const QString text = m_ui.clipboardText().trimmed();
        if (text.isEmpty()) {
            m_ui.showNotice(QStringLiteral("Пусто"));
            co_return;
        }
        co_await importText(text);
    } catch (const std::exception&) {
        LogUtil::addAppLog(errorText(std::current_exception()));
        if (self)
            m_ui.showNotice(QStringLiteral("При импорте возникла ошибка"));
    }
}

QCoro::Task<> ImportEntries::importManually() {
    QPointer<ImportEntries> self(this);
    try {
        const std::optional<QString> entered = co_await m_ui.askText();
        if (!self || !entered)
            co_return;
        const QString text = entered->trimmed();
        if (text.isEmpty()) {
            m_ui.showNotice(QStringLiteral("Пусто"));
            co_return;
        }
        co_await importText(text);
    } catch (const std::exception&) {
        LogUtil::addAppLog(errorText(std::current_exception()));
        if (self)
            m_ui.showNotice(QStringLiteral("При импорте возникла ошибка"));
    }
}

QCoro::Task<> ImportEntries::importLocal() {
    QPointer<ImportEntries> self(this);
    const std::optional<QString> path = co_await m_ui.pickFile();
    if (!self || !path)
        co_return;
    m_ui.showLoading();
    auto loading = qScopeGuard([this, self] {
        if (self)
            m_ui.hideLoading();
    });
    QStringList lines;
    try {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(FileUtil::readFile(*path));
        if (utf8.hasError())
            throw FormatError(QStringLiteral("The file is not UTF-8 text"));
        lines = Utils::textLines(text);
    } catch (const std::exception&) {
        LogUtil::addAppLog(QStringLiteral("При импорте возникла ошибка: ") + errorText(std::current_exception()));
        co_return;
    }
    int sum = 0;
    QString storeFailure;
    try {
        sum = co_await m_imports.importLines(lines);
    } catch (const StoreError& error) {
        storeFailure = error.message();
        LogUtil::addAppLog(storeFailure);
    }
    loading.dismiss();
    if (!self)
        co_return;
    m_ui.hideLoading();
    if (!storeFailure.isEmpty()) {
        m_ui.showNotice(QStringLiteral("Ошибка: ") + storeFailure);
        if (sum > 0)
            co_await reloadSoon();
    } else if (lines.isEmpty()) {
        m_ui.showNotice(QStringLiteral("Пусто"));
    } else if (sum == lines.size()) {
        m_ui.showNotice(QStringLiteral("Успешно"));
        co_await reloadSoon();
    } else if (sum != 0) {
        m_ui.showNotice(QStringLiteral("Не все строки импортированы успешно"));
        co_await reloadSoon();
    } else {
        m_ui.showNotice(QStringLiteral("Ошибка"));
    }
}
