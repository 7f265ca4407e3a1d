#include "tun/TunRewriteProgram.h"

#include <linux/bpf.h>
#include <netinet/in.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace kelmora::engine {

namespace {

// Linux 6.6 and later; the system's headers may be older.
constexpr std::uint32_t kTcxEgress = 47;

// The table's key and value: the packet's bytes 12 to 23 (IPv4 source and destination address, TCP source and
// destination port, all in network order), as they are before and as they are to be after.
struct Endpoints {
    std::uint8_t bytes[12];
};

Endpoints endpoints(const IpPacket::Endpoint& source, const IpPacket::Endpoint& destination)
{
    Endpoints out{};
    std::memcpy(out.bytes, source.address.data(), 4);
    std::memcpy(out.bytes + 4, destination.address.data(), 4);
    out.bytes[8] = static_cast<std::uint8_t>(source.port >> 8);
    out.bytes[9] = static_cast<std::uint8_t>(source.port & 0xff);
    out.bytes[10] = static_cast<std::uint8_t>(destination.port >> 8);
    out.bytes[11] = static_cast<std::uint8_t>(destination.port & 0xff);
    return out;
}

long bpf(int command, bpf_attr& attr)
{
    return ::syscall(__NR_bpf, command, &attr, sizeof(attr));
}

// A few instructions of the BPF machine, enough for the program below.
bpf_insn insn(std::uint8_t code, std::uint8_t dst, std::uint8_t src, std::int16_t off, std::int32_t imm)
{
    bpf_insn out{};
    out.code = code;
    out.dst_reg = dst & 0x0f;
    out.src_reg = src & 0x0f;
    out.off = off;
    out.imm = imm;
    return out;
}

class Assembler {
public:
    void movReg(int dst, int src) { add(insn(BPF_ALU64 | BPF_MOV | BPF_X, u8(dst), u8(src), 0, 0)); }
    void movImm(int dst, std::int32_t imm) { add(insn(BPF_ALU64 | BPF_MOV | BPF_K, u8(dst), 0, 0, imm)); }
    void addImm(int dst, std::int32_t imm) { add(insn(BPF_ALU64 | BPF_ADD | BPF_K, u8(dst), 0, 0, imm)); }
    void andImm(int dst, std::int32_t imm) { add(insn(BPF_ALU64 | BPF_AND | BPF_K, u8(dst), 0, 0, imm)); }
    void load(int size, int dst, int src, int off)
    {
        add(insn(static_cast<std::uint8_t>(BPF_LDX | size | BPF_MEM), u8(dst), u8(src), i16(off), 0));
    }
    void store(int size, int dst, int off, int src)
    {
        add(insn(static_cast<std::uint8_t>(BPF_STX | size | BPF_MEM), u8(dst), u8(src), i16(off), 0));
    }
    void loadMap(int dst, int fd)
    {
        add(insn(BPF_LD | BPF_DW | BPF_IMM, u8(dst), BPF_PSEUDO_MAP_FD, 0, fd));
        add(insn(0, 0, 0, 0, 0));
    }
    void call(int helper) { add(insn(BPF_JMP | BPF_CALL, 0, 0, 0, helper)); }
    void exit() { add(insn(BPF_JMP | BPF_EXIT, 0, 0, 0, 0)); }
    // Jumps to `label` (placed by place()) when the condition holds.
    void jumpImm(int op, int dst, std::int32_t imm, int label)
    {
        m_jumps.emplace_back(m_code.size(), label);
        add(insn(static_cast<std::uint8_t>(BPF_JMP | op | BPF_K), u8(dst), 0, 0, imm));
    }
    void jumpReg(int op, int dst, int src, int label)
    {
        m_jumps.emplace_back(m_code.size(), label);
        add(insn(static_cast<std::uint8_t>(BPF_JMP | op | BPF_X), u8(dst), u8(src), 0, 0));
    }
    void place(int label)
    {
        for (auto [at, target] : m_jumps)
            if (target == label)
                m_code[at].off = i16(static_cast<int>(m_code.size() - at - 1));
    }
    [[nodiscard]] const std::vector<bpf_insn>& code() const { return m_code; }

private:
    static std::uint8_t u8(int value) { return static_cast<std::uint8_t>(value); }
    static std::int16_t i16(int value) { return static_cast<std::int16_t>(value); }
    void add(bpf_insn instruction) { m_code.push_back(instruction); }
    std::vector<bpf_insn> m_code;
    std::vector<std::pair<std::size_t, int>> m_jumps;
};

// The program, for packets after `link` bytes of link-layer header (none on the device).
std::vector<bpf_insn> program(int map, int ifindex, int link)
{
    constexpr int kTcActOk = 0;
    constexpr int kTcActShot = 2;
    constexpr int r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, r5 = 5, r6 = 6, r7 = 7, r8 = 8, fp = 10;
    constexpr int kPass = 0, kDrop = 1; // labels
    constexpr int kKey = -16;           // the 12 bytes of the key on the stack, fp-16 to fp-4
    Assembler a;
    a.movReg(r6, r1);
    a.load(BPF_W, r2, r6, offsetof(__sk_buff, data));
    a.load(BPF_W, r3, r6, offsetof(__sk_buff, data_end));
    // An IPv4 header of 20 bytes (no options) and the first 20 of TCP in the packet's linear part.
    a.movReg(r4, r2);
    a.addImm(r4, link + 40);
    a.jumpReg(BPF_JGT, r4, r3, kPass);
    a.load(BPF_B, r4, r2, link + 0);
    a.jumpImm(BPF_JNE, r4, 0x45, kPass);
    a.load(BPF_B, r4, r2, link + 9);
    a.jumpImm(BPF_JNE, r4, IPPROTO_TCP, kPass);
    // No fragment: MF and the offset (the 16 bits at 6, read in the machine's little-endian order) are zero.
    a.load(BPF_H, r4, r2, link + 6);
    a.andImm(r4, 0xff3f);
    a.jumpImm(BPF_JNE, r4, 0, kPass);
    // FIN, SYN and RST go to the stack, which keeps the flows by them.
    a.load(BPF_B, r4, r2, link + 20 + 13);
    a.andImm(r4, 0x07);
    a.jumpImm(BPF_JNE, r4, 0, kPass);
    for (int word = 0; word < 3; ++word) {
        a.load(BPF_W, r4, r2, link + 12 + 4 * word);
        a.store(BPF_W, fp, kKey + 4 * word, r4);
    }
    a.loadMap(r1, map);
    a.movReg(r2, fp);
    a.addImm(r2, kKey);
    a.call(BPF_FUNC_map_lookup_elem);
    a.jumpImm(BPF_JEQ, r0, 0, kPass);
    a.movReg(r7, r0);
    // The difference the new addresses make: to the IP checksum, and to TCP's through its pseudo-header.
    a.movReg(r1, fp);
    a.addImm(r1, kKey);
    a.movImm(r2, 8);
    a.movReg(r3, r7);
    a.movImm(r4, 8);
    a.movImm(r5, 0);
    a.call(BPF_FUNC_csum_diff);
    a.movReg(r8, r0);
    a.movReg(r1, r6);
    a.movImm(r2, link + 10);
    a.movImm(r3, 0);
    a.movReg(r4, r8);
    a.movImm(r5, 0);
    a.call(BPF_FUNC_l3_csum_replace);
    a.jumpImm(BPF_JNE, r0, 0, kDrop);
    a.movReg(r1, r6);
    a.movImm(r2, link + 20 + 16);
    a.movImm(r3, 0);
    a.movReg(r4, r8);
    a.movImm(r5, static_cast<std::int32_t>(BPF_F_PSEUDO_HDR));
    a.call(BPF_FUNC_l4_csum_replace);
    a.jumpImm(BPF_JNE, r0, 0, kDrop);
    // The ports' difference (none to a checksum the kernel completes later: the helper knows).
    a.movReg(r1, fp);
    a.addImm(r1, kKey + 8);
    a.movImm(r2, 4);
    a.movReg(r3, r7);
    a.addImm(r3, 8);
    a.movImm(r4, 4);
    a.movImm(r5, 0);
    a.call(BPF_FUNC_csum_diff);
    a.movReg(r1, r6);
    a.movImm(r2, link + 20 + 16);
    a.movImm(r3, 0);
    a.movReg(r4, r0);
    a.movImm(r5, 0);
    a.call(BPF_FUNC_l4_csum_replace);
    a.jumpImm(BPF_JNE, r0, 0, kDrop);
    a.movReg(r1, r6);
    a.movImm(r2, link + 12);
    a.movReg(r3, r7);
    a.movImm(r4, 12);
    a.movImm(r5, 0);
    a.call(BPF_FUNC_skb_store_bytes);
    a.jumpImm(BPF_JNE, r0, 0, kDrop);
    a.movImm(r1, ifindex);
    a.movImm(r2, BPF_F_INGRESS);
    a.call(BPF_FUNC_redirect);
    a.exit();
    // A packet half rewritten must not go on (the helpers fail only without memory).
    a.place(kDrop);
    a.movImm(r0, kTcActShot);
    a.exit();
    a.place(kPass);
    a.movImm(r0, kTcActOk);
    a.exit();
    return a.code();
}

} // namespace

TunRewriteProgram::~TunRewriteProgram()
{
    close();
}

bool TunRewriteProgram::open(int ifindex, std::string& error)
{
    if (!load(ifindex, 0, error))
        return false;
    bpf_attr attr{};
    attr.link_create.prog_fd = static_cast<std::uint32_t>(m_program);
    attr.link_create.target_ifindex = static_cast<std::uint32_t>(ifindex);
    attr.link_create.attach_type = kTcxEgress;
    m_link = static_cast<int>(bpf(BPF_LINK_CREATE, attr));
    if (m_link < 0) {
        error = std::string("attach: ") + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

bool TunRewriteProgram::load(int ifindex, std::size_t linkHeader, std::string& error)
{
    close();
    bpf_attr attr{};
    attr.map_type = BPF_MAP_TYPE_HASH;
    attr.key_size = sizeof(Endpoints);
    attr.value_size = sizeof(Endpoints);
    // Both directions of every port the stack can give out; entries are made as flows open.
    attr.max_entries = 2 * kMaxFlows;
    attr.map_flags = BPF_F_NO_PREALLOC;
    m_map = static_cast<int>(bpf(BPF_MAP_CREATE, attr));
    if (m_map < 0) {
        error = std::string("table: ") + std::strerror(errno);
        return false;
    }
    std::vector<bpf_insn> code = program(m_map, ifindex, static_cast<int>(linkHeader));
    std::vector<char> log(65536);
    static const char kLicense[] = "Dual MIT/GPL";
    attr = {};
    attr.prog_type = BPF_PROG_TYPE_SCHED_CLS;
    attr.insn_cnt = static_cast<std::uint32_t>(code.size());
    attr.insns = reinterpret_cast<std::uint64_t>(code.data());
    attr.license = reinterpret_cast<std::uint64_t>(kLicense);
    attr.log_buf = reinterpret_cast<std::uint64_t>(log.data());
    attr.log_size = static_cast<std::uint32_t>(log.size());
    attr.log_level = 1;
    m_program = static_cast<int>(bpf(BPF_PROG_LOAD, attr));
    if (m_program < 0) {
        error = std::string("program: ") + std::strerror(errno);
        if (log[0] != 0)
            error += " (" + std::string(log.data()) + ")";
        close();
        return false;
    }
    return true;
}

int TunRewriteProgram::run(std::vector<std::uint8_t>& frame, std::string& error) const
{
    std::vector<std::uint8_t> out(frame.size() + 256);
    bpf_attr attr{};
    attr.test.prog_fd = static_cast<std::uint32_t>(m_program);
    attr.test.data_in = reinterpret_cast<std::uint64_t>(frame.data());
    attr.test.data_size_in = static_cast<std::uint32_t>(frame.size());
    attr.test.data_out = reinterpret_cast<std::uint64_t>(out.data());
    attr.test.data_size_out = static_cast<std::uint32_t>(out.size());
    attr.test.repeat = 1;
    if (bpf(BPF_PROG_TEST_RUN, attr) != 0) {
        error = std::string("test run: ") + std::strerror(errno);
        return -1;
    }
    out.resize(attr.test.data_size_out);
    frame = std::move(out);
    return static_cast<int>(attr.test.retval);
}

void TunRewriteProgram::close()
{
    for (int* descriptor : {&m_link, &m_program, &m_map}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }
}

bool TunRewriteProgram::add(const Endpoint& source, const Endpoint& destination, const Endpoint& newSource,
                            const Endpoint& newDestination)
{
    if (m_map < 0)
        return false;
    Endpoints key = endpoints(source, destination);
    Endpoints value = endpoints(newSource, newDestination);
    bpf_attr attr{};
    attr.map_fd = static_cast<std::uint32_t>(m_map);
    attr.key = reinterpret_cast<std::uint64_t>(&key);
    attr.value = reinterpret_cast<std::uint64_t>(&value);
    attr.flags = BPF_ANY;
    return bpf(BPF_MAP_UPDATE_ELEM, attr) == 0;
}

void TunRewriteProgram::remove(const Endpoint& source, const Endpoint& destination)
{
    if (m_map < 0)
        return;
    Endpoints key = endpoints(source, destination);
    bpf_attr attr{};
    attr.map_fd = static_cast<std::uint32_t>(m_map);
    attr.key = reinterpret_cast<std::uint64_t>(&key);
    bpf(BPF_MAP_DELETE_ELEM, attr);
}

} // namespace kelmora::engine
