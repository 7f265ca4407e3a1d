#pragma once

#include <optional>
#include <string>
#include <vector>
#include <windows.h>

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& name = L"kelmora-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
};

// Saves a registry value (its type and bytes, or its absence) and puts it back with the object, so
// tests leave the registry as they found it.
class SavedRegistryValue {
public:
    SavedRegistryValue(HKEY root, std::wstring key, std::wstring name);
    ~SavedRegistryValue();
    SavedRegistryValue(const SavedRegistryValue&) = delete;
    SavedRegistryValue& operator=(const SavedRegistryValue&) = delete;

private:
    HKEY m_root;
    std::wstring m_key;
    std::wstring m_name;
    std::optional<DWORD> m_type;
    std::vector<BYTE> m_data;
};

// Writes a registry value of any type, creating the key when missing; true on success.
bool writeRegistryValue(HKEY root, const std::wstring& key, const std::wstring& name, DWORD type, const void* data,
                        DWORD size);
bool writeRegistryText(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& text);
bool deleteRegistryValue(HKEY root, const std::wstring& key, const std::wstring& name);
// The type and bytes of a value; nothing when it is absent.
std::optional<std::pair<DWORD, std::vector<BYTE>>> readRegistryValue(HKEY root, const std::wstring& key,
                                                                     const std::wstring& name);

// The folder of the running test program.
std::wstring programFolder();
bool fileExists(const std::wstring& path);
