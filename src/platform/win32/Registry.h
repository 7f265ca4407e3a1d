#pragma once

#include <optional>
#include <string>
#include <windows.h>

namespace platform::detail {

// An open registry key, closed with the object. Operations return the Win32 status as the registry
// API does; throwRegistryError turns a failed status into SystemError.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    LSTATUS open(HKEY root, const wchar_t* path, REGSAM access);
    // Opens the key, creating it when missing.
    LSTATUS create(HKEY root, const wchar_t* path, REGSAM access);

    // A 32-bit or 64-bit number; any other type, or no value, gives nothing.
    [[nodiscard]] std::optional<unsigned long long> readNumber(const wchar_t* name) const;
    // A text (REG_SZ or REG_EXPAND_SZ, not expanded); any other type, or no value, gives nothing.
    [[nodiscard]] std::optional<std::wstring> readText(const wchar_t* name) const;
    // True when a value of that name exists, whatever its type.
    [[nodiscard]] bool hasValue(const wchar_t* name) const;

    LSTATUS writeNumber(const wchar_t* name, DWORD value);
    LSTATUS writeText(const wchar_t* name, const std::wstring& value);
    LSTATUS deleteValue(const wchar_t* name);

private:
    HKEY m_key = nullptr;
};

// Throws SystemError with the system's text for a failed status; does nothing for ERROR_SUCCESS.
void throwRegistryError(LSTATUS status);

} // namespace platform::detail
