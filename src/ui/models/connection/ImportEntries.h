#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class ImportService;

// The connection screen's import entries: clipboard, manual input, a file, and the import links.
// They run the pipeline and tell the user the outcome with a short notice.
class ImportEntries : public QObject {
    Q_OBJECT

public:
    struct Ui {
        std::function<void()> showLoading; // the loading dialog, which the user cannot dismiss
        std::function<void()> hideLoading;
        std::function<void(const QString&)> showNotice;
        std::function<QString()> clipboardText;
        // The input dialog "Ручной ввод"; none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> askText;
        // The file-open dialog for one "txt" or "json" file; none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> pickFile;
        std::function<void()> reloadLists;
    };

    ImportEntries(ImportService& imports, Ui ui, int reloadDelayMs = 1000, QObject* parent = nullptr);

    QCoro::Task<> importClipboard();
    QCoro::Task<> importManually();
    // The common step of every entry, the import links included.
    QCoro::Task<> importText(QString text);
    QCoro::Task<> importLocal();

private:
    QCoro::Task<> reloadSoon();

    ImportService& m_imports;
    Ui m_ui;
    int m_reloadDelayMs;
};
