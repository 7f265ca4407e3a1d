// libcore.dll as the application uses it: copied into a working folder, loaded by its UTF-8 path and reached through
// its C entries only. Traffic goes to loopback servers in this process and to a real ss-server and v2ray on the host
// (wine's sockets are the host's), started by with-peers.sh, which passes their ports in KELMORA_* variables.

#include "LoopbackNet.h"
#include "Platform.h"
#include "Win32TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

using Json = nlohmann::ordered_json;

const std::wstring internetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const proxyValues[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};
constexpr std::size_t kBodySize = 300 * 1024;

std::string utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// A path of the host system as wine shows it, on drive Z:.
std::wstring hostPath(const std::string& path) {
    std::wstring wide = std::filesystem::path(path).wstring();
    if (!wide.empty() && wide.front() == L'/')
        wide = L"Z:" + wide;
    return std::filesystem::path(wide).make_preferred().wstring();
}

std::wstring builtLibrary() {
    return hostPath(KELMORA_TEST_LIBCORE);
}

// The DER bytes of the first certificate in a PEM file; nothing when there is none.
std::vector<BYTE> readPemCertificate(const std::wstring& path) {
    std::ifstream file{std::filesystem::path(path)};
    const std::string pem{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return {};
    der.resize(size);
    return der;
}

// A certificate in the current user's trusted root store, taken out again with the object.
class TrustedRoot {
public:
    explicit TrustedRoot(const std::vector<BYTE>& der)
        : m_certificate(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()))) {
        m_added = m_certificate &&
                  CertAddEncodedCertificateToSystemStoreW(L"ROOT", der.data(), static_cast<DWORD>(der.size()));
    }
    ~TrustedRoot() {
        if (HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT")) {
            PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, m_certificate, nullptr);
            if (found)
                CertDeleteCertificateFromStore(found);
            CertCloseStore(store, 0);
        }
        if (m_certificate)
            CertFreeCertificateContext(m_certificate);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;
    [[nodiscard]] bool added() const { return m_added; }

private:
    PCCERT_CONTEXT m_certificate;
    bool m_added = false;
};

std::wstring storedText(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

Json mixedDocument(std::uint16_t port, bool systemProxy, const Json& proxyOutbound) {
    Json outbounds = Json::array({{{"type", "direct"}, {"tag", "direct"}}});
    if (!proxyOutbound.is_null())
        outbounds.push_back(proxyOutbound);
    return {{"log", {{"level", "warn"}}},
            {"inbounds", Json::array({{{"type", "mixed"},
                                       {"tag", "mixed-in"},
                                       {"listen", "127.0.0.1"},
                                       {"listen_port", port},
                                       {"sniff", true},
                                       {"sniff_override_destination", false},
                                       {"users", Json::array()},
                                       {"set_system_proxy", systemProxy}}})},
            {"outbounds", outbounds},
            {"route", {{"final", proxyOutbound.is_null() ? "direct" : proxyOutbound["tag"]}}}};
}

struct Entries {
    using Init = void (*)(void*);
    using Setup = const char* (*)(const char*, const char*, const char*, const char*);
    using Start = const char* (*)(const char*);
    using Call = const char* (*)();
    Init init = nullptr;
    Setup setup = nullptr;
    Start start = nullptr;
    Call stop = nullptr;
    Call version = nullptr;

    bool resolve(platform::LibraryHandle handle) {
        init = reinterpret_cast<Init>(platform::resolveSymbol(handle, "kelmoraBridgeInit"));
        setup = reinterpret_cast<Setup>(platform::resolveSymbol(handle, "setup"));
        start = reinterpret_cast<Start>(platform::resolveSymbol(handle, "start"));
        stop = reinterpret_cast<Call>(platform::resolveSymbol(handle, "stop"));
        version = reinterpret_cast<Call>(platform::resolveSymbol(handle, "getSingBoxVersion"));
        return init && setup && start && stop && version;
    }
};

// The names in a loaded module's export table.
std::set<std::string> exportedNames(HMODULE module) {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (directory.Size == 0)
        return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameOffsets[i]));
    // An entry exported by number only would not show among the names.
    if (exports->NumberOfFunctions != exports->NumberOfNames)
        names.insert("(" + std::to_string(exports->NumberOfFunctions - exports->NumberOfNames) + " without a name)");
    return names;
}

class CoreLibrary : public testing::Test {
protected:
    void SetUp() override {
        m_library = m_folder.path() + L"\\libcore.dll";
        ASSERT_TRUE(std::filesystem::copy_file(builtLibrary(), m_library)) << utf8(builtLibrary());
        std::string error;
        m_handle = platform::loadLibrary(utf8(m_library), error);
        ASSERT_NE(m_handle, nullptr) << error;
        ASSERT_TRUE(m_entries.resolve(m_handle));
        m_entries.init(nullptr);
        const std::string folder = utf8(m_folder.path());
        ASSERT_STREQ(m_entries.setup(folder.c_str(), folder.c_str(), folder.c_str(), "warn"), "");
    }
    void TearDown() override {
        if (m_handle) {
            if (m_entries.stop)
                m_entries.stop();
            platform::closeLibrary(m_handle);
        }
    }

    std::string write(const std::string& name, const Json& document) {
        std::ofstream(std::filesystem::path(m_folder.path()) / name) << document.dump(2);
        return utf8(m_folder.path() + L"\\") + name;
    }

    // A working folder outside the ANSI code page, as a user folder may be.
    TempFolder m_folder{L"kelmora-\u0442\u0435\u0441\u0442"};
    std::wstring m_library;
    platform::LibraryHandle m_handle = nullptr;
    Entries m_entries;
};

TEST_F(CoreLibrary, ExportsOnlyTheCEntries) {
    EXPECT_EQ(exportedNames(static_cast<HMODULE>(m_handle)),
              (std::set<std::string>{"cancelUrlTest", "getSingBoxVersion", "getTraffic", "kelmoraBridgeInit", "setup",
                                     "start", "stop", "urlTest"}));
    EXPECT_NE(std::string(m_entries.version()).find("sing-box 1.10"), std::string::npos) << m_entries.version();
}

TEST_F(CoreLibrary, AFailedStartSaysWhy) {
    const std::string missing = utf8(m_folder.path()) + "\\missing.json";
    EXPECT_NE(std::string(m_entries.start(missing.c_str())).find("cannot open"), std::string::npos);

    // The TUN inbound as the generator writes it: without wintun.dll beside the program the start names it.
    const std::string tun = write("tun.json", {{"inbounds", Json::array({{{"type", "tun"},
                                                                          {"tag", "tun-in"},
                                                                          {"interface_name", "kelmora"},
                                                                          {"address", Json::array({"172.16.0.1/30"})},
                                                                          {"mtu", 1492},
                                                                          {"auto_route", true},
                                                                          {"strict_route", true},
                                                                          {"stack", "system"}}})},
                                               {"outbounds", Json::array({{{"type", "direct"}, {"tag", "direct"}}})}});
    const std::string refusal = m_entries.start(tun.c_str());
    EXPECT_NE(refusal.find("wintun.dll"), std::string::npos) << refusal;

    // A port taken by someone else fails the start instead of leaving a connection that never listens.
    LoopbackHttpServer occupant;
    const std::string taken = write("taken.json", mixedDocument(occupant.port(), false, nullptr));
    EXPECT_STRNE(m_entries.start(taken.c_str()), "");
    EXPECT_STREQ(m_entries.stop(), "");
}

TEST_F(CoreLibrary, CarriesBytesThroughTheMixedInboundAndStops) {
    LoopbackHttpServer origin;
    const std::uint16_t port = freePort();
    const std::string document = write("connection.json", mixedDocument(port, false, nullptr));
    ASSERT_STREQ(m_entries.start(document.c_str()), "");

    const std::string expected = patternBody(kBodySize);
    for (ProxyRequest kind : {ProxyRequest::Socks5, ProxyRequest::HttpConnect, ProxyRequest::PlainHttp}) {
        const std::string body = fetchThroughProxy(kind, port, origin.port(), kBodySize);
        EXPECT_EQ(body.size(), expected.size()) << name(kind) << ": " << body.substr(0, 200);
        EXPECT_TRUE(body == expected) << name(kind);
    }
    EXPECT_EQ(origin.requests(), 3);

    EXPECT_STREQ(m_entries.stop(), "");
    EXPECT_FALSE(portOpen(port));
}

TEST_F(CoreLibrary, ShadowsocksAes128GcmThroughSsServer) {
    const char* ssPort = std::getenv("KELMORA_SS_PORT");
    const char* ssPassword = std::getenv("KELMORA_SS_PASSWORD");
    ASSERT_TRUE(ssPort && ssPassword) << "run through tests/win32/with-peers.sh, which starts ss-server";
    LoopbackHttpServer origin;
    const std::uint16_t port = freePort();
    const Json outbound = {{"type", "shadowsocks"},   {"tag", "proxy"},
                           {"server", "127.0.0.1"},   {"server_port", std::atoi(ssPort)},
                           {"method", "aes-128-gcm"}, {"password", ssPassword}};
    const std::string document = write("connection.json", mixedDocument(port, false, outbound));
    ASSERT_STREQ(m_entries.start(document.c_str()), "");

    const std::string body = fetchThroughProxy(ProxyRequest::Socks5, port, origin.port(), kBodySize);
    EXPECT_EQ(body.size(), kBodySize) << body.substr(0, 200);
    EXPECT_TRUE(body == patternBody(kBodySize));
    EXPECT_EQ(origin.requests(), 1);
    EXPECT_STREQ(m_entries.stop(), "");
}

TEST_F(CoreLibrary, Shadowsocks2022ThroughOurPeer) {
    const char* peerPort = std::getenv("KELMORA_SS2022_PORT");
    const char* key = std::getenv("KELMORA_SS2022_KEY");
    ASSERT_TRUE(peerPort && key) << "run through tests/win32/with-peers.sh, which starts our Shadowsocks 2022 server";
    LoopbackHttpServer origin;
    const std::uint16_t port = freePort();
    const Json outbound = {{"type", "shadowsocks"},
                           {"tag", "proxy"},
                           {"server", "127.0.0.1"},
                           {"server_port", std::atoi(peerPort)},
                           {"method", "2022-blake3-chacha20-poly1305"},
                           {"password", key}};
    const std::string document = write("connection.json", mixedDocument(port, false, outbound));
    ASSERT_STREQ(m_entries.start(document.c_str()), "");
    const std::string body = fetchThroughProxy(ProxyRequest::Socks5, port, origin.port(), kBodySize);
    EXPECT_EQ(body.size(), kBodySize) << body.substr(0, 200);
    EXPECT_TRUE(body == patternBody(kBodySize));
    EXPECT_EQ(origin.requests(), 1);
    EXPECT_STREQ(m_entries.stop(), "");
}

// VLESS over gRPC with TLS (nghttp2 in the DLL) through our gun server to v2ray, the certificate pinned.
TEST_F(CoreLibrary, VlessOverGrpcThroughOurGunServer) {
    const char* gunPort = std::getenv("KELMORA_GUN_PORT");
    const char* uuid = std::getenv("KELMORA_VLESS_UUID");
    const char* certificatePath = std::getenv("KELMORA_VLESS_CERTIFICATE");
    ASSERT_TRUE(gunPort && uuid && certificatePath)
        << "run through tests/win32/with-peers.sh, which starts the gun server";
    LoopbackHttpServer origin;
    const std::uint16_t port = freePort();
    const Json outbound = {{"type", "vless"},
                           {"tag", "proxy"},
                           {"server", "127.0.0.1"},
                           {"server_port", std::atoi(gunPort)},
                           {"uuid", uuid},
                           {"tls",
                            {{"enabled", true},
                             {"server_name", "localhost"},
                             {"insecure", false},
                             {"certificate_path", std::string("Z:") + certificatePath}}},
                           {"transport",
                            {{"type", "grpc"},
                             {"service_name", "tunnel"},
                             {"idle_timeout", "15s"},
                             {"ping_timeout", "15s"},
                             {"permit_without_stream", false}}}};
    const std::string document = write("grpc.json", mixedDocument(port, false, outbound));
    ASSERT_STREQ(m_entries.start(document.c_str()), "");
    const std::string body = fetchThroughProxy(ProxyRequest::Socks5, port, origin.port(), kBodySize);
    EXPECT_EQ(body.size(), kBodySize) << body.substr(0, 200);
    EXPECT_TRUE(body == patternBody(kBodySize));
    EXPECT_EQ(origin.requests(), 1);
    EXPECT_STREQ(m_entries.stop(), "");
}

// Without a certificate in the document, the server's certificate must chain to an authority that Windows trusts,
// with OpenSSL's handshake and with the engine's own TLS 1.3 client (Chrome's hello) alike.
TEST_F(CoreLibrary, VlessOverTlsTrustsTheWindowsRootStore) {
    const char* vlessPort = std::getenv("KELMORA_VLESS_PORT");
    const char* uuid = std::getenv("KELMORA_VLESS_UUID");
    const char* certificatePath = std::getenv("KELMORA_VLESS_CERTIFICATE");
    ASSERT_TRUE(vlessPort && uuid && certificatePath) << "run through tests/win32/with-peers.sh, which starts v2ray";
    const std::vector<BYTE> certificate = readPemCertificate(hostPath(certificatePath));
    ASSERT_FALSE(certificate.empty());
    LoopbackHttpServer origin;
    const std::uint16_t port = freePort();
    std::vector<std::string> documents;
    for (bool browserHello : {false, true}) {
        Json tls = {{"enabled", true}, {"server_name", "localhost"}, {"insecure", false}};
        if (browserHello)
            tls["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
        const Json outbound = {{"type", "vless"},       {"tag", "proxy"},
                               {"server", "127.0.0.1"}, {"server_port", std::atoi(vlessPort)},
                               {"uuid", uuid},          {"tls", tls}};
        documents.push_back(write(browserHello ? "chrome.json" : "openssl.json", mixedDocument(port, false, outbound)));
    }

    // Not trusted yet: the handshake fails and nothing reaches the origin. (The root is added once: a root taken
    // out of the store again stays trusted for this process under wine.)
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        ASSERT_STREQ(m_entries.start(document.c_str()), "");
        EXPECT_EQ(fetchThroughProxy(ProxyRequest::Socks5, port, origin.port(), 1000).rfind("error:", 0), 0u);
        EXPECT_STREQ(m_entries.stop(), "");
        EXPECT_EQ(origin.requests(), 0);
    }

    TrustedRoot root(certificate);
    ASSERT_TRUE(root.added());
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        ASSERT_STREQ(m_entries.start(document.c_str()), "");
        const std::string body = fetchThroughProxy(ProxyRequest::Socks5, port, origin.port(), kBodySize);
        EXPECT_EQ(body.size(), kBodySize) << body.substr(0, 200);
        EXPECT_TRUE(body == patternBody(kBodySize));
        EXPECT_STREQ(m_entries.stop(), "");
    }
}

// The three Internet Settings values, saved around each test so that the prefix keeps its own.
class SystemProxy : public CoreLibrary {
protected:
    struct Value {
        DWORD type;
        std::vector<BYTE> data;
        bool operator==(const Value&) const = default;
        friend void PrintTo(const Value& value, std::ostream* out) {
            *out << "type " << value.type << ":";
            for (BYTE byte : value.data)
                *out << ' ' << static_cast<int>(byte);
        }
    };
    using State = std::vector<std::optional<Value>>;

    static State current() {
        State state;
        for (const wchar_t* name : proxyValues) {
            auto value = readRegistryValue(HKEY_CURRENT_USER, internetSettings, name);
            state.push_back(value ? std::optional<Value>(Value{value->first, value->second}) : std::nullopt);
        }
        return state;
    }
    static void put(const State& state) {
        for (std::size_t i = 0; i < state.size(); ++i) {
            if (state[i])
                writeRegistryValue(HKEY_CURRENT_USER, internetSettings, proxyValues[i], state[i]->type,
                                   state[i]->data.data(), static_cast<DWORD>(state[i]->data.size()));
            else
                deleteRegistryValue(HKEY_CURRENT_USER, internetSettings, proxyValues[i]);
        }
    }
    static Value text(const std::wstring& text) {
        const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
    }
    static Value number(DWORD type, std::uint64_t number, std::size_t size) {
        const auto* bytes = reinterpret_cast<const BYTE*>(&number);
        return {type, std::vector<BYTE>(bytes, bytes + size)};
    }
    // Earlier states the settings must come back to, exactly: type and bytes, or absence.
    static std::vector<std::pair<const char*, State>> earlierStates() {
        return {
            {"another proxy, switched off",
             {number(REG_DWORD, 0, 4), text(L"corp.example:3128"), text(L"*.corp.example;<local>")}},
            {"nothing set", {std::nullopt, std::nullopt, std::nullopt}},
            {"a 64-bit switch and an expandable text",
             {number(REG_QWORD, 1, 8), Value{REG_EXPAND_SZ, text(L"%PROXY%").data}, std::nullopt}},
        };
    }

    SavedRegistryValue m_enable{HKEY_CURRENT_USER, internetSettings, L"ProxyEnable"};
    SavedRegistryValue m_server{HKEY_CURRENT_USER, internetSettings, L"ProxyServer"};
    SavedRegistryValue m_override{HKEY_CURRENT_USER, internetSettings, L"ProxyOverride"};
};

TEST_F(SystemProxy, PointsAtTheInboundWhileRunningAndComesBackOnStop) {
    LoopbackHttpServer origin;
    for (const auto& [name, earlier] : earlierStates()) {
        SCOPED_TRACE(name);
        put(earlier);
        const std::uint16_t port = freePort();
        const std::string document = write("connection.json", mixedDocument(port, true, nullptr));
        ASSERT_STREQ(m_entries.start(document.c_str()), "");

        const State running = current();
        EXPECT_EQ(running[0], number(REG_DWORD, 1, 4));
        ASSERT_TRUE(running[1].has_value());
        EXPECT_EQ(storedText(running[1]->data), L"127.0.0.1:" + std::to_wstring(port));
        ASSERT_TRUE(running[2].has_value());
        EXPECT_NE(storedText(running[2]->data).find(L"<local>"), std::wstring::npos);
        EXPECT_EQ(fetchThroughProxy(ProxyRequest::HttpConnect, port, origin.port(), 1000), patternBody(1000));

        EXPECT_STREQ(m_entries.stop(), "");
        EXPECT_EQ(current(), earlier);
        EXPECT_FALSE(portOpen(port));
    }
}

// The application may end with the connection up: the library puts the settings back as the process ends. A
// process that is terminated runs no code of ours at its end; its record beside the document is what the next
// start (platform::recoverSystemProxy) puts back.
TEST_F(SystemProxy, ComesBackWhenTheProcessEndsWithoutStop) {
    for (const std::wstring mode : {L"--start-and-exit", L"--start-and-terminate"}) {
        SCOPED_TRACE(utf8(mode));
        const State earlier = earlierStates().front().second;
        put(earlier);
        const std::string document = write("connection.json", mixedDocument(freePort(), true, nullptr));
        const std::filesystem::path folder =
            std::filesystem::path(std::u8string(document.begin(), document.end())).parent_path();

        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(program) + L"\" " + mode + L" \"" + m_library + L"\" \"" +
                                   std::filesystem::path(std::u8string(document.begin(), document.end())).wstring() +
                                   L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
        if (waited != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 99);
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);

        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
        EXPECT_EQ(exitCode, 0u) << "2: start failed, 3: the settings were not changed";
        const bool terminated = mode == L"--start-and-terminate";
        EXPECT_EQ(std::filesystem::exists(folder / "system-proxy.saved"), terminated);
        if (terminated) {
            EXPECT_NE(current(), earlier);
            EXPECT_NE(platform::recoverSystemProxy(utf8(folder.wstring())), "");
            EXPECT_FALSE(std::filesystem::exists(folder / "system-proxy.saved"));
        }
        EXPECT_EQ(current(), earlier);
    }
}

// The child of ComesBackWhenTheProcessEndsWithoutStop: starts the document and returns from main while it runs,
// or terminates itself.
int startAndExit(const std::wstring& library, const std::wstring& document, bool terminate) {
    std::string error;
    platform::LibraryHandle handle = platform::loadLibrary(utf8(library), error);
    Entries entries;
    if (!handle || !entries.resolve(handle))
        return 2;
    entries.init(nullptr);
    entries.setup("", "", "", "warn");
    if (*entries.start(utf8(document).c_str()) != '\0')
        return 2;
    const auto enable = readRegistryValue(HKEY_CURRENT_USER, internetSettings, L"ProxyEnable");
    const bool switchedOn = enable && enable->first == REG_DWORD && enable->second == std::vector<BYTE>{1, 0, 0, 0};
    if (terminate)
        TerminateProcess(GetCurrentProcess(), switchedOn ? 0 : 3);
    return switchedOn ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count == 4 && std::wstring(arguments[1]) == L"--start-and-exit")
        return startAndExit(arguments[2], arguments[3], false);
    if (count == 4 && std::wstring(arguments[1]) == L"--start-and-terminate")
        return startAndExit(arguments[2], arguments[3], true);
    LocalFree(arguments);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
