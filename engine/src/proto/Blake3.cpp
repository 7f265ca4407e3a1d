#include "proto/Blake3.h"

#include <array>
#include <cstring>

namespace kelmora::engine {

namespace {

using Words = std::array<std::uint32_t, 8>;

constexpr Words kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::array<std::size_t, 16> kPermutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kChunkSize = 1024;

enum Flag : std::uint32_t {
    ChunkStart = 1,
    ChunkEnd = 2,
    Parent = 4,
    Root = 8,
    KeyedHash = 16,
    DeriveKeyContext = 32,
    DeriveKeyMaterial = 64,
};

std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

std::uint32_t load32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void g(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y)
{
    s[a] = s[a] + s[b] + x;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + y;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

// The compression function: all sixteen output words (the first eight are the chaining value).
std::array<std::uint32_t, 16> compress(const Words& cv, const std::array<std::uint32_t, 16>& block,
                                       std::uint64_t counter, std::uint32_t blockLength, std::uint32_t flags)
{
    std::array<std::uint32_t, 16> s = {cv[0],
                                       cv[1],
                                       cv[2],
                                       cv[3],
                                       cv[4],
                                       cv[5],
                                       cv[6],
                                       cv[7],
                                       kIv[0],
                                       kIv[1],
                                       kIv[2],
                                       kIv[3],
                                       static_cast<std::uint32_t>(counter),
                                       static_cast<std::uint32_t>(counter >> 32),
                                       blockLength,
                                       flags};
    std::array<std::uint32_t, 16> m = block;
    for (int round = 0; round < 7; ++round) {
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        if (round < 6) {
            std::array<std::uint32_t, 16> permuted;
            for (std::size_t i = 0; i < 16; ++i)
                permuted[i] = m[kPermutation[i]];
            m = permuted;
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        s[i] ^= s[i + 8];
        s[i + 8] ^= cv[i];
    }
    return s;
}

std::array<std::uint32_t, 16> blockWords(const std::uint8_t* bytes)
{
    std::array<std::uint32_t, 16> words;
    for (std::size_t i = 0; i < 16; ++i)
        words[i] = load32(bytes + 4 * i);
    return words;
}

Words first8(const std::array<std::uint32_t, 16>& words)
{
    Words out;
    std::memcpy(out.data(), words.data(), sizeof out);
    return out;
}

// What the last compression of a node needs; the root asks it for as many output blocks as wanted.
struct Output {
    Words cv;
    std::array<std::uint32_t, 16> block;
    std::uint64_t counter;
    std::uint32_t blockLength;
    std::uint32_t flags;

    [[nodiscard]] Words chainingValue() const { return first8(compress(cv, block, counter, blockLength, flags)); }

    void rootBytes(std::span<std::uint8_t> out) const
    {
        std::uint64_t outputCounter = 0;
        std::size_t offset = 0;
        while (offset < out.size()) {
            auto words = compress(cv, block, outputCounter++, blockLength, flags | Root);
            for (std::size_t i = 0; i < 16 && offset < out.size(); ++i) {
                for (int byte = 0; byte < 4 && offset < out.size(); ++byte)
                    out[offset++] = static_cast<std::uint8_t>(words[i] >> (8 * byte));
            }
        }
    }
};

class ChunkState {
public:
    ChunkState(const Words& key, std::uint64_t counter, std::uint32_t flags)
        : m_cv(key), m_counter(counter), m_flags(flags)
    {
    }

    [[nodiscard]] std::size_t length() const { return m_compressed * kBlockSize + m_used; }
    [[nodiscard]] std::uint64_t counter() const { return m_counter; }

    void update(std::span<const std::uint8_t> input)
    {
        while (!input.empty()) {
            if (m_used == kBlockSize) {
                m_cv = first8(compress(m_cv, blockWords(m_block.data()), m_counter, kBlockSize, startFlag() | m_flags));
                ++m_compressed;
                m_block.fill(0);
                m_used = 0;
            }
            std::size_t take = std::min(kBlockSize - m_used, input.size());
            std::memcpy(m_block.data() + m_used, input.data(), take);
            m_used += take;
            input = input.subspan(take);
        }
    }

    [[nodiscard]] Output output() const
    {
        return {m_cv, blockWords(m_block.data()), m_counter, static_cast<std::uint32_t>(m_used),
                m_flags | startFlag() | ChunkEnd};
    }

private:
    [[nodiscard]] std::uint32_t startFlag() const { return m_compressed == 0 ? std::uint32_t(ChunkStart) : 0u; }

    Words m_cv;
    std::uint64_t m_counter;
    std::uint32_t m_flags;
    std::array<std::uint8_t, kBlockSize> m_block{};
    std::size_t m_used = 0;
    std::size_t m_compressed = 0;
};

Output parentOutput(const Words& left, const Words& right, const Words& key, std::uint32_t flags)
{
    std::array<std::uint32_t, 16> block;
    std::memcpy(block.data(), left.data(), 32);
    std::memcpy(block.data() + 8, right.data(), 32);
    return {key, block, 0, kBlockSize, Parent | flags};
}

// The incremental hasher over the tree of chunks: a stack of the chaining values of complete subtrees.
class Hasher {
public:
    Hasher(const Words& key, std::uint32_t flags) : m_key(key), m_flags(flags), m_chunk(key, 0, flags) {}

    void update(std::span<const std::uint8_t> input)
    {
        while (!input.empty()) {
            // A full chunk is closed only once more input follows: the last chunk may be the root.
            if (m_chunk.length() == kChunkSize) {
                Words cv = m_chunk.output().chainingValue();
                std::uint64_t total = m_chunk.counter() + 1;
                addChunk(cv, total);
                m_chunk = ChunkState(m_key, total, m_flags);
            }
            std::size_t take = std::min(kChunkSize - m_chunk.length(), input.size());
            m_chunk.update(input.first(take));
            input = input.subspan(take);
        }
    }

    void finish(std::span<std::uint8_t> out) const
    {
        Output output = m_chunk.output();
        for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
            output = parentOutput(*it, output.chainingValue(), m_key, m_flags);
        output.rootBytes(out);
    }

private:
    void addChunk(Words cv, std::uint64_t totalChunks)
    {
        // Each trailing zero bit of the chunk count is one completed subtree to merge.
        while ((totalChunks & 1) == 0) {
            cv = parentOutput(m_stack.back(), cv, m_key, m_flags).chainingValue();
            m_stack.pop_back();
            totalChunks >>= 1;
        }
        m_stack.push_back(cv);
    }

    Words m_key;
    std::uint32_t m_flags;
    ChunkState m_chunk;
    std::vector<Words> m_stack;
};

std::vector<std::uint8_t> run(const Words& key, std::uint32_t flags, std::span<const std::uint8_t> input,
                              std::size_t outSize)
{
    Hasher hasher(key, flags);
    hasher.update(input);
    std::vector<std::uint8_t> out(outSize);
    hasher.finish(out);
    return out;
}

Words keyWords(std::span<const std::uint8_t> key)
{
    Words words;
    for (std::size_t i = 0; i < 8; ++i)
        words[i] = load32(key.data() + 4 * i);
    return words;
}

} // namespace

std::vector<std::uint8_t> Blake3::hash(std::span<const std::uint8_t> input, std::size_t outSize)
{
    return run(kIv, 0, input, outSize);
}

std::vector<std::uint8_t> Blake3::keyedHash(std::span<const std::uint8_t, kKeySize> key,
                                            std::span<const std::uint8_t> input, std::size_t outSize)
{
    return run(keyWords(key), KeyedHash, input, outSize);
}

std::vector<std::uint8_t> Blake3::deriveKey(std::string_view context, std::span<const std::uint8_t> material,
                                            std::size_t outSize)
{
    auto contextKey =
        run(kIv, DeriveKeyContext, {reinterpret_cast<const std::uint8_t*>(context.data()), context.size()}, kKeySize);
    return run(keyWords(contextKey), DeriveKeyMaterial, material, outSize);
}

} // namespace kelmora::engine
