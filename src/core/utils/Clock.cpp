/*
 * Answers with the system time, or with a process-wide fixed time while the flag set by a Fixed
 * object is on.
 */
#include "Clock.h"

#include <QDateTime>

#include <atomic>

namespace Clock {

namespace {

std::atomic<bool> fixed{false};
std::atomic<qint64> fixedNow{0};

} // namespace

qint64 nowMs() {
    return fixed.load() ? fixedNow.load() : QDateTime::currentMSecsSinceEpoch();
}

Fixed::Fixed(qint64 nowMs) {
    set(nowMs);
    // Raised last, so a reader that sees it also finds the time.
    fixed.store(true);
}

Fixed::~Fixed() {
    fixed.store(false);
}

void Fixed::set(qint64 nowMs) {
    fixedNow.store(nowMs);
}

void Fixed::advance(qint64 ms) {
    fixedNow.fetch_add(ms);
}

} // namespace Clock
