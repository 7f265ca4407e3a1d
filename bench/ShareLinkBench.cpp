// Share-link parsing: links per second on one core over a generated corpus of the four schemes,
// mixed and per scheme.
#include "dto/Configuration.h"
#include "log/LogUtil.h"
#include "singbox/models/outbound/ProtocolOutbound.h"
#include "singbox/models/outbound/ShadowSocksOutbound.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr int corpusSize = 20000;

enum Scheme { Vless, Vmess, Trojan, Shadowsocks, Mixed };

QString uuid(std::mt19937& random) {
    return QStringLiteral("%1-%2-4%3-a%4-%5")
        .arg(random() & 0xffffffffu, 8, 16, QLatin1Char('0'))
        .arg(random() & 0xffffu, 4, 16, QLatin1Char('0'))
        .arg(random() & 0xfffu, 3, 16, QLatin1Char('0'))
        .arg(random() & 0xfffu, 3, 16, QLatin1Char('0'))
        .arg(QString::number(random(), 16).rightJustified(12, QLatin1Char('0')).right(12));
}

QString host(std::mt19937& random) {
    return QStringLiteral("node%1.example-provider.net").arg(random() % 1000);
}

// A display name as providers write them: percent-encoded Cyrillic with a number.
QString name(std::mt19937& random) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Сервер %1 Нидерланды").arg(random() % 100)));
}

QString makeLink(Scheme scheme, std::mt19937& random) {
    switch (scheme) {
    case Vless: {
        static const char* const variants[] = {
            "?security=reality&encryption=none&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&fp=chrome&sni=www."
            "google.com"
            "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision",
            "?security=tls&sni=cdn.example.com&alpn=h2,http/"
            "1.1&fp=firefox&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example.com",
            "?security=tls&type=grpc&serviceName=grpc-svc&sni=g.example.com", "?encryption=none&type=tcp"};
        return QStringLiteral("vless://%1@%2:%3%4#%5")
            .arg(uuid(random), host(random))
            .arg(443 + random() % 2000)
            .arg(QString::fromLatin1(variants[random() % 4]), name(random));
    }
    case Trojan: {
        static const char* const variants[] = {"?security=tls&sni=t.example.com&type=tcp",
                                               "?security=tls&type=ws&path=%2Ftrojan&alpn=h2&fp=chrome", ""};
        return QStringLiteral("trojan://%1@%2:%3%4#%5")
            .arg(QString::number(random(), 36) + QString::number(random(), 36), host(random))
            .arg(443 + random() % 2000)
            .arg(QString::fromLatin1(variants[random() % 3]), name(random));
    }
    case Shadowsocks: {
        static const char* const methods[] = {"aes-256-gcm", "chacha20-ietf-poly1305", "2022-blake3-aes-128-gcm"};
        const QByteArray credentials =
            QByteArray(methods[random() % 3]) + ':' + QByteArray::number(quint64(random()) * 7919u, 36);
        return QStringLiteral("ss://%1@%2:%3#%4")
            .arg(QString::fromLatin1(credentials.toBase64()), host(random))
            .arg(8000 + random() % 2000)
            .arg(name(random));
    }
    case Vmess: {
        static const char* const transports[] = {R"("net":"ws","path":"/vmess","host":"cdn.example.com")",
                                                 R"("net":"tcp","type":"none")", R"("net":"grpc","path":"svc")"};
        const QString json = QStringLiteral(R"({"v":"2","ps":"Сервер %1","add":"%2","port":"%3","id":"%4","aid":"0",)"
                                            R"("scy":"auto",%5,"tls":"tls","sni":"sni.example.com","fp":"chrome"})")
                                 .arg(random() % 100)
                                 .arg(host(random))
                                 .arg(443 + random() % 2000)
                                 .arg(uuid(random), QString::fromLatin1(transports[random() % 3]));
        return QStringLiteral("vmess://") + QString::fromLatin1(json.toUtf8().toBase64());
    }
    case Mixed:
        break;
    }
    return makeLink(static_cast<Scheme>(random() % 4), random);
}

std::vector<QString> corpus(Scheme scheme) {
    std::mt19937 random(12345);
    std::vector<QString> links;
    links.reserve(corpusSize);
    for (int i = 0; i < corpusSize; ++i)
        links.push_back(makeLink(scheme, random));
    return links;
}

Configuration parse(const QString& link) {
    if (const OutboundKind* kind = OutboundRegistry::forLink(link))
        return kind->fromLink(link);
    return ShadowSocksOutbound::fromLink(link);
}

// The reference: the same links taken apart by a bare QUrl and QUrlQuery, every part read once.
void bareParse(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    const QUrlQuery query(url);
    benchmark::DoNotOptimize(url.userInfo().size() + url.host().size() + url.port() + url.fragment().size() +
                             query.queryItems(QUrl::FullyDecoded).size());
}

// Seconds one pass of f over the links takes, the best of a few passes.
template <typename F> double bestPass(const std::vector<QString>& links, F f) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const QString& link : links)
            f(link);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        LogUtil::clearLogs();
    }
    return best;
}

void BM_ParseLinks(benchmark::State& state) {
    const std::vector<QString> links = corpus(static_cast<Scheme>(state.range(0)));
    for (auto _ : state) {
        for (const QString& link : links)
            benchmark::DoNotOptimize(parse(link).singBoxOutbound.get());
        // VMess links with "net" "ws" or "grpc" log one warning each; the log is emptied between
        // rounds so that it does not grow for the whole run.
        state.PauseTiming();
        LogUtil::clearLogs();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * corpusSize);
    // The parser's speed as a share of the bare QUrl parse's on the same links (the goal is 0.8 or more).
    const double ours =
        bestPass(links, [](const QString& link) { benchmark::DoNotOptimize(parse(link).remarks.size()); });
    const double bare = bestPass(links, bareParse);
    state.counters["speed_vs_bare_qurl"] = bare / ours;
    state.SetLabel(std::array{"vless", "vmess", "trojan", "shadowsocks", "mixed"}[static_cast<size_t>(state.range(0))]);
}
BENCHMARK(BM_ParseLinks)->DenseRange(Vless, Mixed)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
