#pragma once

#include "config/Config.h"
#include "session/SessionContext.h"
#include "session/TrafficCounters.h"
#include "system/SystemProxy.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelmora::engine {

class DnsResolver;
class InboundSession;
class MixedServer;
class Outbound;
class Router;
class SystemStack;

// One running document: the inbound, the outbounds, the route and the threads that carry the traffic. Each thread
// runs its own io_context and connections are dealt out in turn, so a connection's work stays on one thread. A TUN
// inbound reads its device on a third thread.
class Engine {
public:
    static constexpr unsigned kThreads = 2;

    Engine();
    ~Engine();
    // Where the system proxy's previous values are recorded while the engine has changed them.
    void setWorkingDirectory(std::string folder) { m_systemProxy.setWorkingDirectory(std::move(folder)); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Returns once the inbound listens; throws ConfigError with the reason otherwise.
    void start(const Config& config);
    // Returns once every connection is closed and the listener is gone. Safe to call when stopped.
    void stop();
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] std::uint16_t port() const;
    // The bytes carried since the last start; they keep their values after a stop.
    [[nodiscard]] const TrafficCounters& traffic() const { return m_traffic; }

private:
    void openTun(const std::vector<boost::asio::io_context*>& contexts);
    void release();

    std::vector<std::unique_ptr<boost::asio::io_context>> m_ios;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guards;
    std::vector<std::thread> m_threads;
    std::unique_ptr<DnsResolver> m_resolver;
    // The outbounds' own lookups (their servers' names), always direct.
    std::unique_ptr<DnsResolver> m_outboundResolver;
    std::unique_ptr<Router> m_router;
    std::vector<std::unique_ptr<Outbound>> m_outbounds;
    SessionContext m_context;
    std::unique_ptr<MixedServer> m_server;
    std::unique_ptr<SystemStack> m_stack;
    SystemProxy m_systemProxy;
    // The most sessions open at once since memory was last given back (guarded by m_sessionsMutex).
    std::size_t m_sessionPeak = 0;
    bool m_trimWhenIdle = false;
    static constexpr std::size_t kTrimPeak = 64;
    // Sockets whose reactor records each thread makes at the start (two per connection: client and server side).
    static constexpr std::size_t kReservedSockets = 1024;
    static void releaseFreeMemory();
    TrafficCounters m_traffic;
    std::mutex m_sessionsMutex;
    std::map<std::uint64_t, std::weak_ptr<InboundSession>> m_sessions;
    bool m_running = false;
};

} // namespace kelmora::engine
