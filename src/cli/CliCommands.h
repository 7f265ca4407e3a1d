#pragma once

#include "CliArguments.h"
#include "CliProfile.h"

#include <QString>
#include <memory>

struct CliServices;

// The commands of kelmora-cli, each carried out by the program's own stores and services on one
// profile. Results go to standard output; a failure is one line on standard error.
class CliCommands {
public:
    explicit CliCommands(CliProfile profile);
    ~CliCommands();
    CliCommands(const CliCommands&) = delete;
    CliCommands& operator=(const CliCommands&) = delete;

    // Runs one parsed command line; returns the exit code (0 success, 1 failure).
    int execute(const CliArguments& arguments);

    // Keeps the last diagnostic message the core printed; installed as Qt's message handler, so the
    // program's own log lines never mix into the output.
    static void installMessageHandler();
    static QString lastMessage();

private:
    void parse(const QString& link);
    int import(const QStringList& operands);
    void list(const QString& kind);
    void select(const QString& id);
    void remove(const QString& id);
    void exportLink(const QString& id);
    void clear();
    void update(const QStringList& operands);
    void generate(const QStringList& operands);
    void run(bool withStats);
    void disconnect();
    void test(const QStringList& ids);
    void settingsGet(const QString& name);
    void settingsSet(const QString& name, const QString& value);

    // The window program claims the same endpoint: while it answers, the store is its own.
    [[nodiscard]] bool windowProgramRuns() const;
    CliServices& services();

    CliProfile m_profile;
    bool m_windowProgramRuns = false;
    std::unique_ptr<CliServices> m_services;
};
