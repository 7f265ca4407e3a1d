#pragma once

#include <utility>

// A pair of a first and a second item; record stores list their records as (identifier, record).
template <typename First, typename Second> struct Pair {
    First first;
    Second second;

    bool operator==(const Pair&) const = default;
};
