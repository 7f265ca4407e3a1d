/*
 * Carries out registry reads and writes on one key handle and turns failed statuses into
 * exceptions. An object is opened once, through open() or create(), with the access its later
 * calls need; both write straight into m_key. Reads fold every failure into an empty result, while
 * writes return the status, which callers can pass to throwRegistryError().
 */
#include "Registry.h"

#include "SystemError.h"
#include "WideText.h"

#include <algorithm>

namespace platform::detail {

RegistryKey::~RegistryKey() {
    if (m_key != nullptr)
        RegCloseKey(m_key);
}

LSTATUS RegistryKey::open(HKEY root, const wchar_t* path, REGSAM access) {
    return RegOpenKeyExW(root, path, 0, access, &m_key);
}

LSTATUS RegistryKey::create(HKEY root, const wchar_t* path, REGSAM access) {
    return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key, nullptr);
}

// One zeroed 64-bit buffer serves both widths: a REG_DWORD fills the low four bytes, and the cast
// keeps just those. Type and size must agree, so a malformed value gives nothing.
std::optional<unsigned long long> RegistryKey::readNumber(const wchar_t* name) const {
    DWORD type = 0;
    unsigned long long value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD && size == sizeof(DWORD))
        return static_cast<DWORD>(value);
    if (type == REG_QWORD && size == sizeof(value))
        return value;
    return std::nullopt;
}

std::optional<std::wstring> RegistryKey::readText(const wchar_t* name) const {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // One character more than stored, as room for a missing NUL. "abc" with its NUL is 8 bytes, so
    // the buffer has 5 characters; the read shrinks it to 4, and the cut at the NUL leaves 3.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The stored text may or may not end in NUL; keep what comes before the first one.
    text.resize(std::min<size_t>(size / sizeof(wchar_t), text.size()));
    return text.substr(0, text.find(L'\0'));
}

bool RegistryKey::hasValue(const wchar_t* name) const {
    return RegQueryValueExW(m_key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

LSTATUS RegistryKey::writeNumber(const wchar_t* name, DWORD value) {
    return RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LSTATUS RegistryKey::writeText(const wchar_t* name, const std::wstring& value) {
    // The registry counts bytes and expects the NUL to be included: "ab" is written as 6 bytes.
    const auto size = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), size);
}

LSTATUS RegistryKey::deleteValue(const wchar_t* name) {
    return RegDeleteValueW(m_key, name);
}

void throwRegistryError(LSTATUS status) {
    // The status travels twice, inside the message text and as a number of its own.
    if (status != ERROR_SUCCESS)
        throw SystemError(systemMessage(static_cast<unsigned long>(status)), status);
}

} // namespace platform::detail
