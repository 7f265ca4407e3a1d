#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <utility>

// An owning pointer to a polymorphic value that copies by cloning, so records holding an outbound
// or a transport stay plain copyable values and never share what they own. T::clone() must return
// std::unique_ptr<T>.
template <typename T> class ClonePtr {
public:
    ClonePtr() = default;
    ClonePtr(std::nullptr_t) {} // NOLINT(google-explicit-constructor)
    template <typename U>
    requires std::derived_from<U, T> ClonePtr(std::unique_ptr<U> value)
        : m_value(std::move(value)) {} // NOLINT(google-explicit-constructor)
    ClonePtr(const ClonePtr& other) : m_value(other.m_value ? other.m_value->clone() : nullptr) {}
    ClonePtr(ClonePtr&&) noexcept = default;
    ClonePtr& operator=(const ClonePtr& other) {
        if (this != &other)
            m_value = other.m_value ? other.m_value->clone() : nullptr;
        return *this;
    }
    ClonePtr& operator=(ClonePtr&&) noexcept = default;
    ~ClonePtr() = default;

    [[nodiscard]] T* get() const { return m_value.get(); }
    T* operator->() const { return m_value.get(); }
    T& operator*() const { return *m_value; }
    explicit operator bool() const { return m_value != nullptr; }
    bool operator==(std::nullptr_t) const { return m_value == nullptr; }

private:
    std::unique_ptr<T> m_value;
};
