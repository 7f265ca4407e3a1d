#include "transport/SocketMark.h"

#ifdef __linux__
#include <sys/socket.h>
#endif

namespace kelmora::engine {

bool SocketMark::applyTo(int descriptor)
{
    std::uint32_t mark = s_mark.load();
    if (mark == 0)
        return true;
#ifdef __linux__
    return ::setsockopt(descriptor, SOL_SOCKET, SO_MARK, &mark, sizeof mark) == 0;
#else
    (void)descriptor;
    return false;
#endif
}

} // namespace kelmora::engine
