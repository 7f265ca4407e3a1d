// Writes batches of keys into a preferences store until it is killed: batch n sets "batch" and
// every "key<i>" to n inside one transaction. Prints one line after the first commit.
#include "storage/PreferencesStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    PreferencesStore store(QString::fromLocal8Bit(argv[1]));
    const int size = QString::fromLocal8Bit(argv[2]).toInt();
    for (qint64 batch = 1;; ++batch) {
        {
            auto transaction = store.transaction();
            store.setInt(QStringLiteral("batch"), batch);
            for (int i = 0; i < size; ++i)
                store.setInt(QStringLiteral("key%1").arg(i), batch);
        }
        if (batch == 1) {
            std::puts("committed");
            std::fflush(stdout);
        }
    }
}
