#pragma once

#include <QString>

// How the core resolves a domain to addresses; written in snake case.
enum class DomainStrategy { preferIPv4, preferIPv6, ipv4Only, ipv6Only };

namespace DomainStrategyText {
QString toString(DomainStrategy strategy);
} // namespace DomainStrategyText
