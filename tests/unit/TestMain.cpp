#include "log/GuardedApplication.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run inside an application object, as the program does.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GuardedApplication<QCoreApplication> app(argc, argv);
    return RUN_ALL_TESTS();
}
