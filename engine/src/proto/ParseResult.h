#pragma once

#include <cstddef>
#include <string>

namespace kelmora::engine {

// The outcome of parsing a message from the bytes received so far.
template <typename T> struct ParseResult {
    enum class Status { NeedMore, Done, Error };
    Status status = Status::NeedMore;
    T value{};
    std::size_t consumed = 0; // bytes of the message, when Done
    std::string error;

    static ParseResult needMore() { return {}; }
    static ParseResult failure(std::string why)
    {
        ParseResult result;
        result.status = Status::Error;
        result.error = std::move(why);
        return result;
    }
    static ParseResult done(T value, std::size_t consumed)
    {
        ParseResult result;
        result.status = Status::Done;
        result.value = std::move(value);
        result.consumed = consumed;
        return result;
    }
    [[nodiscard]] bool isDone() const { return status == Status::Done; }
    [[nodiscard]] bool isError() const { return status == Status::Error; }
};

} // namespace kelmora::engine
