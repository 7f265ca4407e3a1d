#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace kelmora::engine {

// Runs an action (closing a connection) unless cancelled before the time is up. Used to bound handshakes
// and dials: the pending operation then fails with operation_aborted.
class Deadline {
public:
    Deadline(const boost::asio::any_io_executor& executor, std::chrono::milliseconds after,
             std::function<void()> onExpire);
    ~Deadline() { cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void cancel();
    [[nodiscard]] bool expired() const { return m_state->expired; }

private:
    boost::asio::steady_timer m_timer;
    struct State {
        bool expired = false;
        bool cancelled = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace kelmora::engine
