// Arbitrary bytes as a server's answer, through the HTTP response reader twice: once in one piece and
// once a byte at a time, as a slow connection would deliver them. Both readings must end alike, with
// the same status, header lines and body, and no body may exceed the limit. The first byte sets the
// limit (small, so that the limit checks are reached).
#include "subscription/HttpResponseReader.h"

#include <cstdint>
#include <cstdlib>

namespace {

using Reader = HttpGet::ResponseReader;

Reader::State readAll(Reader& reader, const QByteArray& bytes, qsizetype piece) {
    Reader::State state = Reader::State::NeedMore;
    for (qsizetype at = 0; at < bytes.size() && state == Reader::State::NeedMore; at += piece)
        state = reader.feed(bytes.mid(at, piece));
    return state == Reader::State::NeedMore ? reader.finish() : state;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qint64 limit = qint64(data[0]) * 4;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    Reader whole(limit);
    Reader pieces(limit);
    const Reader::State wholeState = readAll(whole, bytes, qMax<qsizetype>(bytes.size(), 1));
    const Reader::State piecesState = readAll(pieces, bytes, 1);
    if (wholeState != piecesState)
        std::abort();
    if (wholeState == Reader::State::Done) {
        const HttpGet::Answer& a = whole.answer();
        const HttpGet::Answer& b = pieces.answer();
        if (a.status != b.status || a.headers != b.headers || a.body != b.body || a.body.size() > limit)
            std::abort();
    }
    return 0;
}
