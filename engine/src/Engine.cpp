#include "Engine.h"

#include "common/Log.h"
#include "config/ConfigReader.h"
#include "dns/DnsResolver.h"
#include "outbound/OutboundFactory.h"
#include "route/Router.h"
#include "session/InboundSession.h"
#include "session/MixedServer.h"
#include "transport/SocketMark.h"
#include "tun/SystemStack.h"
#ifdef __linux__
#include "tun/TunDevice.h"
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <fstream>
#include <future>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kelmora::engine {

namespace {

constexpr std::chrono::seconds kStopWait{5};
constexpr std::chrono::seconds kPinWait{12};

// Every connection costs a descriptor or two, and the soft limit a desktop session starts with (1024)
// is far below what a busy proxy holds: it is raised to the hard limit, once, as servers do.
void raiseOpenFileLimit()
{
#ifndef _WIN32
    static bool raised = false;
    if (raised)
        return;
    raised = true;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    rlim_t wanted = limit.rlim_max;
    if (wanted == RLIM_INFINITY) {
        // Linux takes no more than fs.nr_open for this limit.
        wanted = 1 << 20;
        std::ifstream nrOpen("/proc/sys/fs/nr_open");
        unsigned long long value = 0;
        if (nrOpen >> value && value > 0)
            wanted = static_cast<rlim_t>(value);
    }
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
        logInfo("engine", "open files limit raised from " + std::to_string(before) + " to " + std::to_string(wanted));
#endif
}

#ifndef _WIN32
// Asio keeps the reactor's record of every socket it ever registered (a descriptor_state, under 200 bytes) in a free
// list for the next socket and never returns it. Made one by one during a burst of connections, those records land
// between the connections' buffers, and once the burst is over each one keeps a page of freed memory resident. Made
// here, from the starting thread and side by side, they fill a few pages of their own that later sockets reuse.
void reserveSocketRecords(boost::asio::io_context& io, std::size_t count)
{
    std::vector<boost::asio::ip::tcp::socket> sockets;
    sockets.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        boost::asio::ip::tcp::socket socket(io);
        boost::system::error_code error;
        socket.open(boost::asio::ip::tcp::v4(), error);
        if (error)
            break; // out of descriptors: the records made so far are kept all the same
        sockets.push_back(std::move(socket));
    }
}
#endif

const DnsServerOptions* dnsServerNamed(const Config& config, const std::string& tag)
{
    if (config.dnsServers.empty())
        return nullptr;
    for (const DnsServerOptions& server : config.dnsServers) {
        if (server.tag == tag)
            return &server;
    }
    return &config.dnsServers.front();
}

// The outbound that carries a DNS server's queries: null for none or a direct one.
Outbound* dnsDetour(const DnsServerOptions& server, const std::map<std::string, Outbound*>& outbounds)
{
    if (server.detour.empty())
        return nullptr;
    Outbound* detour = outbounds.at(server.detour);
    const std::string& type = detour->resolved().type();
    if (type == "direct")
        return nullptr;
    if (type == "block" || type == "dns")
        throw ConfigError("dns server " + server.tag + ": a detour through " + detour->resolved().name() +
                          " cannot carry queries");
    return detour;
}

// The queries of the document go to its final server, through that server's detour. The outbounds' own lookups
// (the names of proxy servers) go to the server of the "outbound": "any" rule, else to the final one, and always
// directly: a proxy cannot carry the lookup of its own server.
void configureResolvers(const Config& config, const std::map<std::string, Outbound*>& outbounds, DnsResolver& queries,
                        DnsResolver& outboundLookups)
{
    const DnsServerOptions* final = dnsServerNamed(config, config.dnsFinal);
    if (!final)
        return;
    queries.setServer(DnsResolver::parseServer(final->address), dnsDetour(*final, outbounds));
    const DnsServerOptions* own =
        config.dnsOutboundServer.empty() ? final : dnsServerNamed(config, config.dnsOutboundServer);
    if (own != final && dnsDetour(*own, outbounds))
        throw ConfigError("dns server " + own->tag + ": the outbounds' own lookups cannot go through an outbound");
    outboundLookups.setServer(DnsResolver::parseServer(own->address));
}

// Resolves the proxy servers' names once, before the tunnel routes anything, and keeps the answers for the run.
void pinServerNames(const std::vector<OutboundOptions>& outbounds, DnsResolver& resolver)
{
    boost::asio::io_context io;
    for (const OutboundOptions& outbound : outbounds) {
        error_code parseError;
        const auto literal = boost::asio::ip::make_address(outbound.server, parseError);
        (void)literal;
        if (outbound.server.empty() || !parseError)
            continue;
        boost::asio::co_spawn(
            io,
            [&resolver, name = outbound.server]() -> boost::asio::awaitable<void> {
                error_code ec;
                auto addresses = co_await resolver.resolve(name, ec);
                if (ec || addresses.empty()) {
                    logWarn("dns", "the server name " + name + " could not be resolved before the tunnel (" +
                                       ec.message() + ")");
                    co_return;
                }
                resolver.pin(name, std::move(addresses));
            },
            boost::asio::detached);
    }
    io.run_for(kPinWait);
}

} // namespace

Engine::Engine() = default;

void Engine::releaseFreeMemory()
{
#ifdef __GLIBC__
    // glibc keeps freed memory in each thread's arena; malloc_trim hands the free pages of every arena back.
    malloc_trim(0);
#endif
}

Engine::~Engine()
{
    stop();
}

std::uint16_t Engine::port() const
{
    return m_server ? m_server->port() : 0;
}

void Engine::start(const Config& config)
{
    stop();
    raiseOpenFileLimit();
    Log::shared().setLevel(config.logDisabled ? LogLevel::Off : config.logLevel);
    if (config.inbounds.size() != 1)
        throw ConfigError("exactly one inbound is supported");
    try {
        m_resolver = std::make_unique<DnsResolver>(DnsResolver::Server{});
        m_outboundResolver = std::make_unique<DnsResolver>(DnsResolver::Server{});
        m_outbounds = OutboundFactory::createAll(config.outbounds, *m_outboundResolver);
        m_context = SessionContext{};
        for (const auto& outbound : m_outbounds)
            m_context.outbounds[outbound->tag()] = outbound.get();
        configureResolvers(config, m_context.outbounds, *m_resolver, *m_outboundResolver);
        m_router = std::make_unique<Router>(config);
        m_context.inbound = config.inbounds.front();
        m_context.router = m_router.get();
        m_context.resolver = m_resolver.get();
        m_traffic.reset();
        m_context.traffic = &m_traffic;
        m_context.onOpen = [this](std::uint64_t id, const std::shared_ptr<InboundSession>& session) {
            std::lock_guard lock(m_sessionsMutex);
            m_sessions[id] = session;
            m_sessionPeak = std::max(m_sessionPeak, m_sessions.size());
        };
        m_context.onClose = [this](std::uint64_t id) {
            bool trim = false;
            {
                std::lock_guard lock(m_sessionsMutex);
                m_sessions.erase(id);
                // Once most of a burst of connections is gone, what the allocator keeps of their buffers and TLS
                // state goes back to the system; a handful of connections coming and going never triggers it.
                if (m_sessionPeak >= kTrimPeak && m_sessions.size() <= m_sessionPeak / 4) {
                    m_sessionPeak = m_sessions.size();
                    m_trimWhenIdle = true;
                    trim = true;
                } else if (m_sessions.empty() && m_trimWhenIdle) {
                    m_trimWhenIdle = false; // the rest of the burst is gone too
                    trim = true;
                }
            }
            // The closing sessions let go of their buffers only after this call, so the memory is given back a
            // moment later.
            if (trim && !m_ios.empty()) {
                auto timer =
                    std::make_shared<boost::asio::steady_timer>(*m_ios.front(), std::chrono::milliseconds(500));
                timer->async_wait([timer](const boost::system::error_code& error) {
                    if (!error)
                        releaseFreeMemory();
                });
            }
        };

        std::vector<boost::asio::io_context*> contexts;
        for (unsigned i = 0; i < kThreads; ++i) {
            m_ios.push_back(std::make_unique<boost::asio::io_context>(1));
#ifndef _WIN32
            reserveSocketRecords(*m_ios.back(), kReservedSockets);
#endif
            m_guards.push_back(boost::asio::make_work_guard(*m_ios.back()));
            contexts.push_back(m_ios.back().get());
        }
        if (m_context.inbound.type == "tun") {
            pinServerNames(config.outbounds, *m_outboundResolver);
            openTun(contexts);
        } else {
            m_server = std::make_unique<MixedServer>(contexts, m_context);
            m_server->listen(m_context.inbound.listen, m_context.inbound.listenPort);
        }
    } catch (...) {
        release();
        throw;
    }
    if (m_server)
        m_server->startAccepting();
    if (m_stack)
        m_stack->start();
    for (auto& io : m_ios)
        m_threads.emplace_back([context = io.get()] { context->run(); });
    m_running = true;
    if (m_context.inbound.setSystemProxy)
        m_systemProxy.enable(m_context.inbound.listen.empty() ? "127.0.0.1" : m_context.inbound.listen, port());
    logInfo("sing-box", "started");
}

void Engine::stop()
{
    if (!m_running) {
        release();
        return;
    }
    m_running = false;
    m_systemProxy.restore();
    if (m_server)
        m_server->close();
    if (m_stack)
        m_stack->close();
    for (auto& guard : m_guards)
        guard.reset();
    {
        // The handler takes the only reference this loop makes: a session may end on its own thread at any moment,
        // and its last reference must never be dropped here, where its destructor would wait for this lock.
        std::lock_guard lock(m_sessionsMutex);
        for (auto& [id, weak] : m_sessions) {
            if (auto session = weak.lock()) {
                auto executor = session->executor();
                boost::asio::post(executor, [session = std::move(session)] { session->close(); });
            }
        }
    }
    // The threads return from run() once the listener and every connection are gone; a connection that does not
    // let go in time is cut off by stopping the context.
    auto finished = std::async(std::launch::async, [this] {
        for (auto& thread : m_threads)
            thread.join();
    });
    if (finished.wait_for(kStopWait) != std::future_status::ready) {
        logWarn("sing-box", "connections did not close in time; stopping");
        for (auto& io : m_ios)
            io->stop();
    }
    finished.wait();
    m_threads.clear();
    release();
    logInfo("sing-box", "stopped");
}

void Engine::openTun(const std::vector<boost::asio::io_context*>& contexts)
{
#ifdef __linux__
    // Marked sockets leave through the machine's own routes, never into the device (auto_detect_interface).
    // On Windows the device binds the engine's sockets to the default interface itself, before it routes.
    if (m_context.inbound.autoRoute)
        SocketMark::set(TunDevice::kMark);
#endif
    m_ios.push_back(std::make_unique<boost::asio::io_context>(1));
    m_guards.push_back(boost::asio::make_work_guard(*m_ios.back()));
    m_stack = std::make_unique<SystemStack>(*m_ios.back(), contexts, m_context);
    m_stack->open(m_context.inbound);
}

void Engine::release()
{
    m_server.reset();
    // The device goes last: its routes and rules are deleted, and the engine's sockets are no longer held apart.
    m_stack.reset();
    SocketMark::set(0);
    m_guards.clear();
    m_ios.clear();
    {
        std::lock_guard lock(m_sessionsMutex);
        m_sessions.clear();
    }
    m_router.reset();
    m_outbounds.clear();
    m_resolver.reset();
    m_outboundResolver.reset();
}

} // namespace kelmora::engine
