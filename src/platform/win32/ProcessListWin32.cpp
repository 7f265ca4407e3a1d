/*
 * Lists running processes and reads descriptions and icons from executable files. processList()
 * goes from process id to image path and looks up the rest in that file, with fileDescription()
 * supplying the display name. exeIconPng() extracts a file's icons and passes the large one to
 * iconToPng(), which encodes it through GDI+. Lookups that fail give nothing instead of throwing,
 * so one unreadable process does not stop the list.
 */
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2 // K32EnumProcesses from kernel32
#endif

#include "ProcessList.h"
#include "WideText.h"

// clang-format off
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <psapi.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

namespace platform {

namespace {

using detail::toUtf8;
using detail::toWide;

// Both icons ExtractIconExW gives for index 0, destroyed with the object.
struct ExtractedIcons {
    // Both start as null, so the destructor can tell which of them the call filled.
    HICON large = nullptr;
    HICON small = nullptr;
    UINT count = 0;

    explicit ExtractedIcons(const std::wstring& path) {
        count = ExtractIconExW(path.c_str(), 0, &large, &small, 1);
        if (count == UINT_MAX) // the call's failure value; nothing was extracted
            count = 0;
    }
    ~ExtractedIcons() {
        if (large != nullptr)
            DestroyIcon(large);
        if (small != nullptr)
            DestroyIcon(small);
    }
    // A copy would hold the same handles and destroy them a second time.
    ExtractedIcons(const ExtractedIcons&) = delete;
    ExtractedIcons& operator=(const ExtractedIcons&) = delete;
};

std::optional<std::wstring> imagePath(HANDLE process) {
    wchar_t buffer[260];
    // Going in, the buffer's capacity in characters; coming out, the path's length without the
    // NUL. A path that does not fit gives nothing.
    DWORD size = 260;
    if (QueryFullProcessImageNameW(process, 0, buffer, &size) == 0)
        return std::nullopt;
    return std::wstring(buffer, size);
}

// The PNG encoder of GDI+: 557CF406-1A04-11D3-9A73-0000F81EF32E.
const CLSID pngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

} // namespace

// C:\Tools\app.exe gives app.exe; a text without a backslash comes back whole.
std::string fileNameOf(const std::string& path) {
    const auto separator = path.rfind('\\');
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::vector<ProcessEntry> processList() {
    DWORD pids[1024];
    DWORD returned = 0;
    if (K32EnumProcesses(pids, sizeof pids, &returned) == 0)
        return {};

    std::vector<ProcessEntry> list;
    // returned counts bytes, not processes: 800 bytes are 200 ids of four bytes.
    for (DWORD i = 0; i < returned / sizeof(DWORD); ++i) {
        // Id 0 is the system idle process, which cannot be opened.
        if (pids[i] == 0)
            continue;
        HANDLE process = OpenProcess(0x1010, FALSE, pids[i]);
        // Processes this user may not open, or that have ended since the ids were read, are left
        // out.
        if (process == nullptr)
            continue;
        ProcessEntry entry;
        entry.pid = pids[i];
        if (const auto path = imagePath(process))
            entry.path = toUtf8(*path);
        // Without a readable path the entry is still listed, with its id alone.
        if (!entry.path.empty()) {
            entry.processName = fileNameOf(entry.path);
            // The file name stands in when the file has no description to read.
            const std::string name = fileDescription(entry.path).value_or(entry.processName);
            if (!name.empty())
                entry.displayName = name;
            const ExtractedIcons icons(toWide(entry.path));
            if (icons.count > 0) {
                const HICON shown = icons.small != nullptr ? icons.small : icons.large;
                entry.icon = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(shown));
            }
        }
        list.push_back(std::move(entry));
        CloseHandle(process);
    }
    return list;
}

// Loads the file's version resource, takes its first language and code page pair, and asks for the
// description stored under that pair. A file without such a resource, pair or text gives nothing.
std::optional<std::string> fileDescription(const std::string& path) {
    const std::wstring file = toWide(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<unsigned char> resource(size);
    if (GetFileVersionInfoW(file.c_str(), 0, size, resource.data()) == 0)
        return std::nullopt;

    // VerQueryValueW hands out pointers into resource, so that buffer must stay alive until the
    // text has been copied at the end.
    void* translation = nullptr;
    UINT length = 0;
    // One pair is two WORDs, four bytes; anything shorter could not be read as codes[0] and
    // codes[1].
    if (VerQueryValueW(resource.data(), L"\\VarFileInfo\\Translation", &translation, &length) == 0 ||
        translation == nullptr || length < 4)
        return std::nullopt;
    const auto* codes = static_cast<const WORD*>(translation); // language, then code page

    wchar_t subBlock[64];
    // The pair becomes eight hex digits, padded with zeros: 0x0409 and 0x04b0 give
    // \StringFileInfo\040904b0\FileDescription.
    std::swprintf(subBlock, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", codes[0], codes[1]);
    void* value = nullptr;
    if (VerQueryValueW(resource.data(), subBlock, &value, &length) == 0 || value == nullptr)
        return std::nullopt;
    return toUtf8(std::wstring(static_cast<const wchar_t*>(value)));
}

std::optional<Bytes> exeIconPng(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    const ExtractedIcons icons(toWide(path));
    if (icons.count == 0)
        return std::nullopt;
    // The large icon may be null even when the count is not 0; iconToPng() then gives nothing. The
    // PNG is a separate copy, so the icons can be destroyed on return.
    return iconToPng(icons.large);
}

// The icon stays the caller's; it is read here and not destroyed. GDI+ is started and shut down
// within each call, so callers need no setup.
std::optional<Bytes> iconToPng(void* iconHandle) {
    if (iconHandle == nullptr)
        return std::nullopt;
    ULONG_PTR token = 0;
    const Gdiplus::GdiplusStartupInput input; // version 1, no debug callback, nothing suppressed
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return std::nullopt;

    std::optional<Bytes> png;
    // Both pointers start as null because the chain below stops at its first failure, and the
    // cleanup releases only what was made.
    Gdiplus::GpBitmap* bitmap = nullptr;
    IStream* stream = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromHICON(static_cast<HICON>(iconHandle), &bitmap) == Gdiplus::Ok &&
        CreateStreamOnHGlobal(nullptr, TRUE, &stream) >= 0 &&
        Gdiplus::DllExports::GdipSaveImageToStream(bitmap, stream, &pngEncoder, nullptr) == Gdiplus::Ok) {
        // The stream owns this block, and TRUE above makes it free the block on its last release.
        // The bytes are therefore copied out before Release().
        HGLOBAL block = nullptr;
        if (GetHGlobalFromStream(stream, &block) >= 0) {
            if (const void* data = GlobalLock(block)) {
                // The block can be longer than the PNG data; readers stop at the end chunk.
                const auto* bytes = static_cast<const unsigned char*>(data);
                png = Bytes(bytes, bytes + GlobalSize(block));
                GlobalUnlock(block);
            }
        }
    }
    if (bitmap != nullptr)
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    if (stream != nullptr)
        stream->Release();
    // Comes after the bitmap is disposed, since GDI+ objects must not outlive the library's
    // shutdown.
    Gdiplus::GdiplusShutdown(token);
    return png;
}

} // namespace platform
