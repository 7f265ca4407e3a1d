#pragma once

#include <windows.h>

#include <ifdef.h>

#include <string>

namespace kelmora::engine {

// Wintun (https://www.wintun.net) provides the TUN device on Windows. We do not ship it: wintun.dll is loaded at
// run time from the program's own folder only (never from the search path, where another copy could be planted),
// and only the entries of its documented interface are used, declared here after its documentation.
class WintunLibrary {
public:
    using Adapter = struct WintunAdapter*;
    using Session = struct WintunSession*;

    // The ring buffers of a session: a power of two between 128 KiB and 64 MiB.
    static constexpr DWORD kRingCapacity = 0x400000;
    static constexpr DWORD kMaxPacket = 0xffff;

    using CreateAdapter = Adapter(WINAPI*)(LPCWSTR name, LPCWSTR tunnelType, const GUID* requestedGuid);
    using CloseAdapter = void(WINAPI*)(Adapter adapter);
    using GetAdapterLuid = void(WINAPI*)(Adapter adapter, NET_LUID* luid);
    using StartSession = Session(WINAPI*)(Adapter adapter, DWORD capacity);
    using EndSession = void(WINAPI*)(Session session);
    // Owned by the session: never closed by the caller.
    using GetReadWaitEvent = HANDLE(WINAPI*)(Session session);
    // Null with ERROR_NO_MORE_ITEMS when nothing is waiting, ERROR_HANDLE_EOF when the adapter is going away.
    using ReceivePacket = BYTE*(WINAPI*)(Session session, DWORD* packetSize);
    using ReleaseReceivePacket = void(WINAPI*)(Session session, const BYTE* packet);
    // Null with ERROR_BUFFER_OVERFLOW when the ring is full.
    using AllocateSendPacket = BYTE*(WINAPI*)(Session session, DWORD packetSize);
    using SendPacket = void(WINAPI*)(Session session, const BYTE* packet);

    WintunLibrary() = default;
    ~WintunLibrary();
    WintunLibrary(const WintunLibrary&) = delete;
    WintunLibrary& operator=(const WintunLibrary&) = delete;

    // The full path where wintun.dll is looked for.
    static std::wstring expectedPath();

    // Loads the library and resolves every entry; throws ConfigError naming wintun.dll otherwise.
    void load();

    CreateAdapter createAdapter = nullptr;
    CloseAdapter closeAdapter = nullptr;
    GetAdapterLuid getAdapterLuid = nullptr;
    StartSession startSession = nullptr;
    EndSession endSession = nullptr;
    GetReadWaitEvent getReadWaitEvent = nullptr;
    ReceivePacket receivePacket = nullptr;
    ReleaseReceivePacket releaseReceivePacket = nullptr;
    AllocateSendPacket allocateSendPacket = nullptr;
    SendPacket sendPacket = nullptr;

private:
    HMODULE m_module = nullptr;
};

} // namespace kelmora::engine
