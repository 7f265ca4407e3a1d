// The block as Windows Filtering Platform filters, from Microsoft's documentation of the management API (fwpmu.h):
// a provider and a sublayer of ours, and in it, at the ALE connect and receive/accept layers of both families,
// permits for this program, loopback, the tunnel adapter and DHCP above one block of everything. Every object is
// persistent, so the block stays in the base filtering engine when the process ends, and has a fixed key, so a
// later start finds, replaces or deletes it without enumerating.
#include "KillSwitch.h"

// winsock2.h before windows.h, and fwpmu.h and the IP Helper headers after both.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

namespace {

// Layer and condition keys (fwpmu.h; Debian's mingw-w64 headers lack them).
constexpr GUID kLayerConnectV4 = {0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
constexpr GUID kLayerConnectV6 = {0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
constexpr GUID kLayerAcceptV4 = {0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
constexpr GUID kLayerAcceptV6 = {0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
constexpr GUID kConditionAppId = {0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
constexpr GUID kConditionFlags = {0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
constexpr GUID kConditionLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr GUID kConditionRemotePort = {0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
constexpr GUID kConditionProtocol = {0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
constexpr UINT32 kPersistent = 0x00000001; // FWPM_{PROVIDER,SUBLAYER,FILTER}_FLAG_PERSISTENT

// Our own keys: the provider, the sublayer, and filters numbered in their last byte.
constexpr GUID kProvider = {0x6b1d3c52, 0x8e0a, 0x4f7b, {0x9d, 0x21, 0x4c, 0x5e, 0x3a, 0x70, 0x1f, 0x00}};
constexpr GUID kSublayer = {0x6b1d3c52, 0x8e0a, 0x4f7b, {0x9d, 0x21, 0x4c, 0x5e, 0x3a, 0x70, 0x2f, 0x00}};
constexpr GUID kFilterBase = {0x6b1d3c52, 0x8e0a, 0x4f7b, {0x9d, 0x21, 0x4c, 0x5e, 0x3a, 0x70, 0x3f, 0x00}};
// The filters: for each of the four layers, five rules.
constexpr int kRules = 5;
// Filter keys run from 0 to 19. The filters are persistent, so lowering this count would leave the
// higher-numbered ones of an earlier run where deleteFilters no longer reaches them.
constexpr int kFilters = 4 * kRules;
// The adapter the engine's TUN inbound creates.
constexpr const wchar_t* kAdapter = L"kelmora";

// The last byte of the base is zero and takes the index: 7 is layer 1, rule 2, the tunnel adapter
// at the IPv6 connect layer.
GUID filterKey(int index) {
    GUID key = kFilterBase;
    key.Data4[7] = static_cast<unsigned char>(index);
    return key;
}

std::string failure(const char* what, DWORD code) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return std::string("kill switch: ") + what + ": " + text;
}

// Opened without session options, so the session is not a dynamic one and closing it leaves the
// filters in place. The destructor covers the early returns.
class Engine {
public:
    DWORD open() { return FwpmEngineOpen0(nullptr, RPC_C_AUTHN_DEFAULT, nullptr, nullptr, &m_handle); }
    ~Engine() {
        if (m_handle)
            FwpmEngineClose0(m_handle);
    }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle = nullptr;
};

// An object that is not there counts as deleted. deleteFilters depends on it, because addFilters
// skips some rules: with the adapter 18 of the 20 keys are in use, without it 14.
bool gone(DWORD code) {
    return code == ERROR_SUCCESS || code == static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND) ||
           code == static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND) || code == static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND);
}

// Both callers run this inside a transaction, so a failure halfway is undone by their abort.
DWORD deleteFilters(HANDLE engine) {
    for (int i = 0; i < kFilters; ++i) {
        const GUID key = filterKey(i);
        const DWORD code = FwpmFilterDeleteByKey0(engine, &key);
        if (!gone(code))
            return code;
    }
    return ERROR_SUCCESS;
}

std::wstring lockPath(const std::string& workingDir) {
    // With -1 the size includes the terminator, which is cut off again below: "C:\a" gives 5, then
    // 4 characters. A failed conversion ends as an empty folder name.
    const int size = MultiByteToWideChar(CP_UTF8, 0, workingDir.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, workingDir.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide + L"\\kill-switch.lock";
}

// Adds every filter in one transaction.
DWORD addFilters(HANDLE engine) {
    // Allocated by the engine and used by the first rule of each layer, so it is freed after the
    // loops.
    FWP_BYTE_BLOB* appId = nullptr;
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    // A length equal to MAX_PATH means the path was cut. It is refused, because the permit would
    // then name a different file and the block would hit this program too.
    DWORD code = length > 0 && length < MAX_PATH ? FwpmGetAppIdFromFileName0(program, &appId) : ERROR_BAD_PATHNAME;
    if (code != ERROR_SUCCESS)
        return code;
    NET_LUID adapter{};
    // A missing adapter is not an error: the block is still placed, just without the adapter's
    // permit. An adapter that appears later gets its permit when placeFilters runs again.
    const bool haveAdapter = ConvertInterfaceAliasToLuid(kAdapter, &adapter) == NO_ERROR;
    // A 64-bit condition is passed by pointer, so this variable has to live until the last filter
    // is added.
    UINT64 adapterValue = adapter.Value;

    // The order carries meaning: the first two are connect layers and even positions are IPv4, so
    // layer 1 gives connect true and v4 false.
    const GUID layers[] = {kLayerConnectV4, kLayerConnectV6, kLayerAcceptV4, kLayerAcceptV6};
    wchar_t name[] = L"Kelmora";
    wchar_t description[] =
        L"Traffic outside the tunnel is blocked (\u0411\u043b\u043e\u043a\u0438\u0440\u043e\u0432\u0430\u0442\u044c "
        L"\u0442\u0440\u0430\u0444\u0438\u043a \u0431\u0435\u0437 VPN)";
    // A failed add stops both loops; the filters added up to then are left for the caller's abort.
    for (int layer = 0; layer < 4 && code == ERROR_SUCCESS; ++layer) {
        const bool connect = layer < 2;
        const bool v4 = layer % 2 == 0;
        for (int rule = 0; rule < kRules && code == ERROR_SUCCESS; ++rule) {
            FWPM_FILTER_CONDITION0 conditions[2]{};
            UINT32 count = 0;
            FWP_ACTION_TYPE action = FWP_ACTION_PERMIT;
            switch (rule) {
            case 0: // this program, whose engine carries the tunnel's traffic to the server
                conditions[0].fieldKey = kConditionAppId;
                conditions[0].matchType = FWP_MATCH_EQUAL;
                conditions[0].conditionValue.type = FWP_BYTE_BLOB_TYPE;
                conditions[0].conditionValue.byteBlob = appId;
                count = 1;
                break;
            case 1: // loopback
                conditions[0].fieldKey = kConditionFlags;
                conditions[0].matchType = FWP_MATCH_FLAGS_ALL_SET;
                conditions[0].conditionValue.type = FWP_UINT32;
                conditions[0].conditionValue.uint32 = FWP_CONDITION_FLAG_IS_LOOPBACK;
                count = 1;
                break;
            case 2: // the tunnel adapter, while it exists
                // continue leaves the switch and goes to the next rule. The key number stays
                // unused, so the other filters keep theirs.
                if (!haveAdapter)
                    continue;
                conditions[0].fieldKey = kConditionLocalInterface;
                conditions[0].matchType = FWP_MATCH_EQUAL;
                conditions[0].conditionValue.type = FWP_UINT64;
                conditions[0].conditionValue.uint64 = &adapterValue;
                count = 1;
                break;
            case 3: // DHCP, so the machine keeps its address
                // The DHCP permit exists at the two connect layers alone; at the accept layers its
                // key stays free.
                if (!connect)
                    continue;
                conditions[0].fieldKey = kConditionProtocol;
                conditions[0].matchType = FWP_MATCH_EQUAL;
                conditions[0].conditionValue.type = FWP_UINT8;
                conditions[0].conditionValue.uint8 = IPPROTO_UDP;
                // The two conditions test different fields, so both must hold: UDP and the DHCP
                // server port, 67 for IPv4 or 547 for IPv6.
                conditions[1].fieldKey = kConditionRemotePort;
                conditions[1].matchType = FWP_MATCH_EQUAL;
                conditions[1].conditionValue.type = FWP_UINT16;
                conditions[1].conditionValue.uint16 = v4 ? 67 : 547;
                count = 2;
                break;
            default: // everything else
                // With count left at 0 the filter has no conditions and matches all traffic at its
                // layer.
                action = FWP_ACTION_BLOCK;
                break;
            }
            FWPM_FILTER0 filter{};
            // Layer 2 with rule 4 gives 14, the block at the IPv4 accept layer.
            filter.filterKey = filterKey(layer * kRules + rule);
            filter.displayData.name = name;
            filter.displayData.description = description;
            filter.flags = kPersistent;
            GUID provider = kProvider;
            filter.providerKey = &provider;
            filter.layerKey = layers[layer];
            filter.subLayerKey = kSublayer;
            filter.weight.type = FWP_UINT8;
            // Within a sublayer the heaviest matching filter decides. The weights run from 5 for
            // this program to 1 for the block, so a permit that matches wins.
            filter.weight.uint8 = static_cast<UINT8>(kRules - rule); // the block weighs least
            filter.numFilterConditions = count;
            filter.filterCondition = count > 0 ? conditions : nullptr;
            filter.action.type = action;
            UINT64 id = 0;
            // The engine copies the filter, so the locals it points to may end with this round.
            code = FwpmFilterAdd0(engine, &filter, nullptr, &id);
        }
    }
    FwpmFreeMemory0(reinterpret_cast<void**>(&appId));
    return code;
}

} // namespace

// m_lockPath holds the working folder, not the file; lockPath() adds the file name when the lock
// is opened.
KillSwitch::KillSwitch(std::string workingDir) : m_lockPath(std::move(workingDir)) {}

KillSwitch::~KillSwitch() {
    // Drops the lock but leaves the filters, so a block not released before stays active and
    // leftBehind can report it.
    unlock();
}

bool KillSwitch::lock(std::string& error) {
    // -1 is INVALID_HANDLE_VALUE as an integer and stands for no lock. A lock already held is
    // kept, so engage can be called again.
    if (m_lock != -1)
        return true;
    // Share mode 0 makes other opens fail while this handle lives. The system closes it when the
    // process dies and deletes the file with it, so a crash does not leave the lock held.
    HANDLE file = CreateFileW(lockPath(m_lockPath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = failure("lock", GetLastError());
        return false;
    }
    m_lock = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void KillSwitch::unlock() {
    if (m_lock == -1)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(m_lock));
    m_lock = -1;
}

bool KillSwitch::engage(std::string& error) {
    // The lock comes before the filters: a block without a held lock would look left behind to
    // another start.
    if (!lock(error))
        return false;
    if (placeFilters(error))
        return true;
    unlock();
    return false;
}

bool KillSwitch::placeFilters(std::string& error) {
    Engine engine;
    DWORD code = engine.open();
    if (code != ERROR_SUCCESS) {
        error = failure("open the filtering engine", code);
        return false;
    }
    // Everything up to the commit takes effect as one step, so replacing an old block leaves no
    // moment without one.
    code = FwpmTransactionBegin0(engine.get(), 0);
    if (code != ERROR_SUCCESS) {
        error = failure("begin", code);
        return false;
    }
    wchar_t name[] = L"Kelmora";
    FWPM_PROVIDER0 provider{};
    provider.providerKey = kProvider;
    provider.displayData.name = name;
    provider.flags = kPersistent;
    code = FwpmProviderAdd0(engine.get(), &provider, nullptr);
    // Provider and sublayer are persistent and may remain from an earlier run; finding them there
    // is as good as adding them.
    if (code == static_cast<DWORD>(FWP_E_ALREADY_EXISTS))
        code = ERROR_SUCCESS;
    FWPM_SUBLAYER0 sublayer{};
    GUID providerKey = kProvider;
    sublayer.subLayerKey = kSublayer;
    sublayer.displayData.name = name;
    sublayer.flags = kPersistent;
    // The sublayer names its provider, so the provider has to be added first.
    sublayer.providerKey = &providerKey;
    // The highest 16-bit weight, which puts this sublayer ahead of those with lower weights.
    sublayer.weight = 0xffff;
    if (code == ERROR_SUCCESS) {
        code = FwpmSubLayerAdd0(engine.get(), &sublayer, nullptr);
        if (code == static_cast<DWORD>(FWP_E_ALREADY_EXISTS))
            code = ERROR_SUCCESS;
    }
    // A block left behind is replaced: the adapter of this connection is a new one.
    if (code == ERROR_SUCCESS)
        code = deleteFilters(engine.get());
    if (code == ERROR_SUCCESS)
        code = addFilters(engine.get());
    if (code != ERROR_SUCCESS) {
        // The abort takes back the deletions as well, so a block that stood before this call
        // remains.
        FwpmTransactionAbort0(engine.get());
        error = failure("add filters", code);
        return false;
    }
    code = FwpmTransactionCommit0(engine.get());
    if (code != ERROR_SUCCESS) {
        error = failure("commit", code);
        return false;
    }
    return true;
}

bool KillSwitch::release(std::string& error) {
    Engine engine;
    DWORD code = engine.open();
    if (code == ERROR_SUCCESS)
        code = FwpmTransactionBegin0(engine.get(), 0);
    if (code != ERROR_SUCCESS) {
        error = failure("open the filtering engine", code);
        return false;
    }
    // Dependents go first: filters refer to the sublayer and the provider, and the sublayer to the
    // provider, and an object still referred to cannot be deleted.
    code = deleteFilters(engine.get());
    if (code == ERROR_SUCCESS) {
        const DWORD removed = FwpmSubLayerDeleteByKey0(engine.get(), &kSublayer);
        code = gone(removed) ? ERROR_SUCCESS : removed;
    }
    if (code == ERROR_SUCCESS) {
        const DWORD removed = FwpmProviderDeleteByKey0(engine.get(), &kProvider);
        code = gone(removed) ? ERROR_SUCCESS : removed;
    }
    if (code != ERROR_SUCCESS) {
        // The block stays whole and the lock stays held, so another start does not take it for
        // abandoned.
        FwpmTransactionAbort0(engine.get());
        error = failure("delete filters", code);
        return false;
    }
    code = FwpmTransactionCommit0(engine.get());
    if (code != ERROR_SUCCESS) {
        error = failure("commit", code);
        return false;
    }
    // Given up after the commit, when no filter is left that the lock would have to vouch for.
    unlock();
    return true;
}

bool KillSwitch::inPlace() {
    Engine engine;
    // An engine that cannot be opened answers false, which therefore does not prove that no block
    // exists.
    if (engine.open() != ERROR_SUCCESS)
        return false;
    // Index 4 is the block at the IPv4 connect layer. It is added whether or not the adapter
    // exists, and the set is committed as a whole, so this one filter stands for all.
    const GUID block = filterKey(kRules - 1);
    FWPM_FILTER0* filter = nullptr;
    if (FwpmFilterGetByKey0(engine.get(), &block, &filter) != ERROR_SUCCESS)
        return false;
    // The engine allocated the filter it returned; its existence is all that is needed here.
    FwpmFreeMemory0(reinterpret_cast<void**>(&filter));
    return true;
}

bool KillSwitch::leftBehind(const std::string& workingDir) {
    if (!inPlace())
        return false;
    HANDLE file = CreateFileW(lockPath(workingDir).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A sharing violation means a live instance holds the lock, so the block is in use. No lock
    // file, or another error, counts as left behind.
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_SHARING_VIOLATION;
    // The file could be opened, so nobody holds it and the block has no living owner.
    CloseHandle(file);
    return true;
}

} // namespace platform
