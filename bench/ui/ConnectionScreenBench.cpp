// The connection screen with N stand-alone configurations (KELMORA_BENCH_SIZE, 10 000 unless set):
// opening it (component created, first frame rendered, lists read from the store, the frame with the
// rows rendered) and scrolling through the whole list frame by frame.
#include "AppActions.h"
#include "FakeActions.h"
#include "UiSetup.h"
#include "singbox/models/outbound/VlessOutbound.h"
#include "storage/ConfigsManager.h"
#include "storage/PreferencesStore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(KelmoraPlugin)

namespace {

const int count =
    qEnvironmentVariableIsSet("KELMORA_BENCH_SIZE") ? qEnvironmentVariableIntValue("KELMORA_BENCH_SIZE") : 10000;

Configuration sample(int i) {
    auto outbound = std::make_unique<VlessOutbound>();
    outbound->tag = QStringLiteral("main");
    outbound->server = QStringLiteral("server%1.example.com").arg(i);
    outbound->serverPort = 443;
    outbound->uuid = QStringLiteral("2f0b6c1e-4a5d-4e8b-9c3f-%1").arg(i, 12, 10, QLatin1Char('0'));
    outbound->security = QStringLiteral("tls");
    return Configuration(EConfigType::VLESS, QStringLiteral("Сервер номер %1 в длинном списке").arg(i),
                         std::move(outbound));
}

// Waits for the window's next rendered frame.
bool nextFrame(QQuickWindow& window) {
    QEventLoop loop;
    bool swapped = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        swapped = true;
        loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    window.update();
    loop.exec();
    return swapped;
}

struct Screen {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQmlComponent> component;

    Screen() {
        UiSetup::prepareEngine(engine);
        window.resize(480, 800);
        window.show();
        component = std::make_unique<QQmlComponent>(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Kelmora/qml/screens/ConnectionScreen.qml")));
    }

    // Creates the screen in the window and waits until it shows its lists; none when the component
    // fails or the lists never come.
    std::unique_ptr<QQuickItem> open() {
        auto* item = qobject_cast<QQuickItem*>(component->create());
        if (!item)
            return nullptr;
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        std::unique_ptr<QQuickItem> screen(item);
        auto* list = item->findChild<QQuickItem*>(QStringLiteral("configList"));
        // The screen reads its lists after its first frame.
        QElapsedTimer waited;
        waited.start();
        while (list && list->property("count").toInt() != count + 2 && waited.elapsed() < 30000) {
            nextFrame(window);
            QCoreApplication::processEvents();
        }
        if (!list || !nextFrame(window))
            return nullptr;
        return screen;
    }
};

Screen* screen = nullptr;

void BM_OpenConnectionScreen(benchmark::State& state) {
    for (auto _ : state) {
        auto item = screen->open();
        if (!item) {
            state.SkipWithError(qPrintable(screen->component->errorString()));
            return;
        }
        state.PauseTiming();
        auto* list = item->findChild<QQuickItem*>(QStringLiteral("configList"));
        if (!list || list->property("count").toInt() != count + 2)
            state.SkipWithError("the list does not hold every configuration");
        item.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenConnectionScreen)->Unit(benchmark::kMillisecond)->Iterations(10);

// One frame per step of 400 units, from the top to the end of the list.
void BM_ScrollThrough(benchmark::State& state) {
    auto item = screen->open();
    auto* list = item ? item->findChild<QQuickItem*>(QStringLiteral("configList")) : nullptr;
    if (!list) {
        state.SkipWithError("no list");
        return;
    }
    qint64 frames = 0;
    std::vector<double> frameMs;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        list->setProperty("contentY", list->property("originY").toReal());
        nextFrame(screen->window);
        const qreal end = list->property("originY").toReal() + list->property("contentHeight").toReal();
        for (qreal y = list->property("contentY").toReal(); y < end; y += 400) {
            QElapsedTimer frame;
            frame.start();
            list->setProperty("contentY", y);
            nextFrame(screen->window);
            frameMs.push_back(double(frame.nsecsElapsed()) / 1e6);
            ++frames;
        }
    }
    state.counters["frames"] = double(frames);
    if (!frameMs.empty()) {
        std::nth_element(frameMs.begin(), frameMs.begin() + std::ptrdiff_t(frameMs.size() / 2), frameMs.end());
        state.counters["median_frame_ms"] = frameMs[frameMs.size() / 2];
    }
    state.counters["ms_per_frame"] = frames > 0 ? double(clock.nsecsElapsed()) / 1e6 / double(frames) : 0.0;
}
BENCHMARK(BM_ScrollThrough)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir profile;
    qputenv("HOME", profile.path().toUtf8());
    qputenv("XDG_DATA_HOME", profile.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", profile.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PreferencesStore::setDefaultPath(profile.filePath(QStringLiteral("preferences.sqlite")));
    QGuiApplication app(argc, argv);
    {
        auto transaction = PreferencesStore::shared().transaction();
        for (int i = 0; i < count; ++i)
            ConfigsManager::shared().encodeConfig(QString(), sample(i));
    }
    UiSetup::loadFonts();
    FakeConnection connection; // connection control's stand-in: nothing here connects
    AppActions::setConnection(&connection);
    Screen shared;
    screen = &shared;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    screen = nullptr;
    return 0;
}
