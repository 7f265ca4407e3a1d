#include "transport/Deadline.h"

namespace kelmora::engine {

Deadline::Deadline(const boost::asio::any_io_executor& executor, std::chrono::milliseconds after,
                   std::function<void()> onExpire)
    : m_timer(executor, after)
{
    // The state outlives this object: a handler queued just before cancel() must still see the cancellation.
    m_timer.async_wait([state = m_state, onExpire = std::move(onExpire)](const boost::system::error_code& ec) {
        if (ec || state->cancelled)
            return;
        state->expired = true;
        onExpire();
    });
}

void Deadline::cancel()
{
    m_state->cancelled = true;
    m_timer.cancel();
}

} // namespace kelmora::engine
