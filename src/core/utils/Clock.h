#pragma once

#include <QtGlobal>

// The wall clock the program reads, in milliseconds since 1970-01-01 UTC. Code that depends on the time
// (creation times, when a subscription is due, whether a subscription has expired) reads it here, so
// that a test can set the time with Clock::Fixed instead of reading the real clock.
namespace Clock {

[[nodiscard]] qint64 nowMs();

// The clock stands at a moment of the test's choosing while this object lives; the real clock comes
// back after it.
class Fixed {
public:
    explicit Fixed(qint64 nowMs);
    ~Fixed();
    Fixed(const Fixed&) = delete;
    Fixed& operator=(const Fixed&) = delete;

    void set(qint64 nowMs);
    void advance(qint64 ms);
};

} // namespace Clock
