// Appends 1 000 000 core log lines while the log screen is open and pinned to the bottom, in bursts
// of `burst` lines per frame (the output poll delivers whatever arrived in 100 ms at once), and
// reports the time from each burst to its frame on screen, the memory in use as the lines pile up,
// and the cost of one append without a screen.
//
//   bench_ui_log [lines=1000000] [burst=2000]
// Run it under a display (Xvfb) or with QT_QPA_PLATFORM=offscreen.
//
// Measured on the 2-core build machine under Xvfb (Mesa llvmpipe), shared with other builds:
//   append without a screen 0.10 us/line; 1 000 000 lines kept at 50 000, resident memory flat at
//   about 207 MB from 100 000 lines on (163 MB with the screen open and no lines); burst to frame:
//   bursts of 2 000 lines median 12.4 ms, p95 19.6 ms; bursts of 500 median 13.2 ms, p95 22.6 ms;
//   single lines median 12.0 ms, p95 19.5 ms. The frame costs the same with 1 or 2 000 new lines:
//   what is left above 16 ms is software rendering on a loaded machine, not the log.
#include "UiSetup.h"
#include "log/LogUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

namespace {

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QString coreLine(long n) {
    return QStringLiteral("\x1b[36mINFO\x1b[0m[%1] \x1b[38;5;208moutbound/vless[proxy]\x1b[0m: "
                          "outbound connection to www.example.com:443 (connection %2)")
        .arg(n % 100000, 6, 10, QLatin1Char('0'))
        .arg(n);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

void measureAppend() {
    constexpr int lines = 200000;
    std::vector<QString> texts;
    texts.reserve(lines);
    for (int i = 0; i < lines; ++i)
        texts.push_back(coreLine(i));
    LogUtil::clearLogs();
    QElapsedTimer clock;
    clock.start();
    for (const QString& text : texts)
        LogUtil::addCoreLog(text);
    const double perLine = static_cast<double>(clock.nsecsElapsed()) / lines / 1000.0;
    std::printf("append without a screen: %.3f us/line (%d lines, limit %d)\n", perLine, lines,
                LogUtil::shared().maxLines());
    LogUtil::clearLogs();
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir profile; // the screens open the preferences store of the profile
    qputenv("XDG_DATA_HOME", profile.filePath(QStringLiteral("data")).toUtf8());
    qputenv("HOME", profile.path().toUtf8());
    QGuiApplication app(argc, argv);
    const long total = argc > 1 ? std::atol(argv[1]) : 1000000;
    const long burst = argc > 2 ? std::atol(argv[2]) : 2000;
    UiSetup::loadFonts();

    measureAppend();

    QQmlEngine engine;
    UiSetup::prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Kelmora\nWindow { width: 480; height: 650; visible: true\n"
                      "  AppLogsScreen { id: screen; objectName: \"screen\"; anchors.fill: parent; pinned: true } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (window == nullptr) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }

    const long startKiB = residentKiB();
    std::vector<double> frameMs;
    std::vector<std::pair<long, long>> memory; // lines appended, KiB
    long appended = 0;
    QElapsedTimer burstClock;
    bool waiting = false;

    auto nextBurst = [&] {
        if (appended >= total) {
            app.quit();
            return;
        }
        burstClock.start();
        for (long i = 0; i < burst && appended < total; ++i)
            LogUtil::addCoreLog(coreLine(appended++));
        waiting = true;
        window->requestUpdate();
    };
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        if (!waiting)
            return;
        waiting = false;
        frameMs.push_back(static_cast<double>(burstClock.nsecsElapsed()) / 1e6);
        if (appended % 100000 < burst)
            memory.emplace_back(appended, residentKiB());
        QTimer::singleShot(0, &app, nextBurst);
    });
    QTimer::singleShot(500, &app, nextBurst); // after the first frames

    QElapsedTimer wall;
    wall.start();
    app.exec();

    std::printf("lines appended: %ld in bursts of %ld (%zu frames), %.1f s\n", appended, burst, frameMs.size(),
                static_cast<double>(wall.elapsed()) / 1000.0);
    std::printf("lines kept: %d (limit %d); rows in the list: %s\n", LogUtil::shared().count(),
                LogUtil::shared().maxLines(),
                qPrintable(root->findChild<QObject*>(QStringLiteral("logList"))->property("count").toString()));
    std::printf("burst to frame: median %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(frameMs, 0.5),
                percentile(frameMs, 0.95), percentile(frameMs, 0.99), percentile(frameMs, 1.0));
    std::printf("resident memory: %ld KiB with the screen open, before the lines\n", startKiB);
    for (const auto& [lines, kib] : memory)
        std::printf("  after %7ld lines: %ld KiB\n", lines, kib);
    return 0;
}
