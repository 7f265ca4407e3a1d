/*
 * Parses an HTTP/1.x response incrementally from pieces of any size. feed() collects bytes in
 * m_raw and runs parse(), which reads heads until the final one and then the body by the framing
 * that head chose. What is incomplete stays in m_raw, and m_chunk and m_remaining keep the place
 * in a chunked body, so the next feed() carries on there. Done and Failed are final: later calls
 * return them unchanged. finish() settles the one case the bytes alone cannot, a body that ends
 * with the connection.
 */
#include "HttpResponseReader.h"

namespace HttpGet {

namespace {

constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxLineBytes = 8 * 1024;

bool isToken(const QByteArray& name) {
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    }
    return true;
}

// Where the head ends (just after its empty line), or -1 while it is incomplete.
qsizetype headEnd(const QByteArray& raw) {
    // Bare LF and CRLF line ends both count: in "A\r\n\r\n" the newline at index 2 is followed by
    // CR and LF, so the head ends at 5.
    for (qsizetype i = raw.indexOf('\n'); i >= 0; i = raw.indexOf('\n', i + 1)) {
        if (i + 1 < raw.size() && raw[i + 1] == '\n')
            return i + 2;
        if (i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

QByteArray withoutCr(QByteArray line) {
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

ResponseReader::State ResponseReader::feed(const QByteArray& bytes) {
    if (m_state != State::NeedMore)
        return m_state;
    m_raw.append(bytes);
    return m_state = parse();
}

ResponseReader::State ResponseReader::finish() {
    if (m_state != State::NeedMore)
        return m_state;
    if (m_haveHead && m_framing == Framing::Close)
        return m_state = State::Done;
    return fail(); // cut off
}

ResponseReader::State ResponseReader::parse() {
    // An informational head returns Done without setting m_haveHead, so a 100 followed by a 200 in
    // the same bytes takes two rounds.
    while (!m_haveHead) {
        const State head = parseHead();
        if (head != State::Done)
            return head;
    }
    switch (m_framing) {
    case Framing::Length:
        // m_remaining is not lowered here: it stays the full length, and the body is taken in one
        // piece once m_raw holds it all. Bytes beyond it are dropped.
        if (m_raw.size() < m_remaining)
            return State::NeedMore;
        m_answer.body = m_raw.left(m_remaining);
        m_raw.clear();
        return State::Done;
    case Framing::Close:
        m_answer.body.append(m_raw);
        m_raw.clear();
        return m_answer.body.size() > m_maxBodyBytes ? fail() : State::NeedMore;
    case Framing::Chunked:
        return parseChunks();
    }
    return fail();
}

// Reads one head; Done when a head has been read (m_haveHead tells whether it was the final one).
ResponseReader::State ResponseReader::parseHead() {
    const qsizetype end = headEnd(m_raw);
    if (end < 0)
        return m_headBytes + m_raw.size() > maxHeadBytes ? fail() : State::NeedMore;
    m_headBytes += end; // informational heads count too: a server cannot send them for ever
    if (m_headBytes > maxHeadBytes)
        return fail();
    const QList<QByteArray> lines = m_raw.left(end).split('\n');
    m_raw.remove(0, end);

    const QByteArray statusLine = withoutCr(lines.value(0));
    // In "HTTP/1.1 200 OK" index 8 is the space and 9 to 11 are the digits, so 12 bytes are the
    // minimum; the reason phrase may be absent, but a fourth digit at index 12 is refused.
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
        return fail();
    bool ok = false;
    const int status = statusLine.mid(9, 3).toInt(&ok);
    if (!ok || status < 100 || status > 999 || (statusLine.size() > 12 && statusLine[12] != ' '))
        return fail();

    Headers headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = withoutCr(lines[i]);
        if (line.isEmpty())
            continue;
        if (line[0] == ' ' || line[0] == '\t') { // an obsolete folded continuation of the line before
            if (headers.isEmpty())
                return fail();
            headers.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        if (colon <= 0 || !isToken(name))
            return fail();
        headers.append({name, line.mid(colon + 1).trimmed()});
    }
    if (status == 101)
        return fail(); // no protocol switch was asked for
    if (status < 200)
        return State::Done; // informational: the real answer follows

    m_answer.status = status;
    m_answer.headers = headers;
    m_haveHead = true;

    QList<QByteArray> lengths;
    QByteArray transferCoding;
    for (const auto& [name, value] : headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
        else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            transferCoding = value.split(',').last().trimmed().toLower();
    }
    // These statuses have no body, though a 304 may state a Content-Length; waiting for those
    // bytes would never complete the answer.
    if (status == 204 || status == 304) {
        m_framing = Framing::Length;
        m_remaining = 0;
    } else if (!transferCoding.isEmpty()) {
        // Only the last coding matters here: "gzip, chunked" is read as chunks. A transfer coding
        // outranks Content-Length, and one that does not end in chunked leaves the end of the
        // connection as the only mark.
        m_framing = transferCoding == "chunked" ? Framing::Chunked : Framing::Close;
    } else if (!lengths.isEmpty()) {
        for (const QByteArray& length : lengths) {
            if (length != lengths.first())
                return fail(); // lengths that disagree: the framing is unknown
        }
        // toLongLong() alone would also take a sign, as in "+5", so every character must be a
        // digit first; the call then still clears isNumber on overflow.
        bool isNumber = !lengths.first().isEmpty();
        for (const char c : lengths.first())
            isNumber = isNumber && c >= '0' && c <= '9';
        m_remaining = isNumber ? lengths.first().toLongLong(&isNumber) : -1;
        if (!isNumber || m_remaining > m_maxBodyBytes)
            return fail();
        m_framing = Framing::Length;
    } else {
        m_framing = Framing::Close;
    }
    return State::Done;
}

std::optional<QByteArray> ResponseReader::takeLine() {
    const qsizetype newline = m_raw.indexOf('\n');
    if (newline < 0)
        return std::nullopt;
    QByteArray line = withoutCr(m_raw.left(newline));
    m_raw.remove(0, newline + 1);
    return line;
}

// Steps through Size, Data, DataEnd and back as far as the buffered bytes reach. For
// "5\r\nhello\r\n0\r\n\r\n" it reads size 5, takes hello, checks the empty line, reads size 0 and
// finishes at the trailer's empty line.
ResponseReader::State ResponseReader::parseChunks() {
    for (;;) {
        switch (m_chunk) {
        case Chunk::Size: {
            const std::optional<QByteArray> line = takeLine();
            if (!line)
                return m_raw.size() > maxLineBytes ? fail() : State::NeedMore;
            const qsizetype extension = line->indexOf(';');
            const QByteArray size = (extension < 0 ? *line : line->left(extension)).trimmed();
            // Fifteen hex digits are at most 60 bits, so the value fits qint64 and adding the body
            // size to it below cannot overflow. "1a;x=y" loses its extension and gives 26.
            bool ok = !size.isEmpty() && size.size() <= 15;
            m_remaining = ok ? size.toLongLong(&ok, 16) : 0;
            if (!ok || m_remaining < 0 || m_answer.body.size() + m_remaining > m_maxBodyBytes)
                return fail();
            m_chunk = m_remaining == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        case Chunk::Data: {
            const qsizetype take = static_cast<qsizetype>(qMin<qint64>(m_remaining, m_raw.size()));
            m_answer.body.append(m_raw.left(take));
            m_raw.remove(0, take);
            m_remaining -= take;
            if (m_remaining > 0)
                return State::NeedMore;
            m_chunk = Chunk::DataEnd;
            break;
        }
        case Chunk::DataEnd: {
            const std::optional<QByteArray> line = takeLine();
            if (!line)
                return m_raw.size() > 2 ? fail() : State::NeedMore;
            if (!line->isEmpty())
                return fail();
            m_chunk = Chunk::Size;
            break;
        }
        case Chunk::Trailer: {
            const std::optional<QByteArray> line = takeLine();
            if (!line)
                return m_headBytes + m_raw.size() > maxHeadBytes ? fail() : State::NeedMore;
            if (line->isEmpty())
                return State::Done; // trailer fields are read past, never used
            // Trailer lines draw on the same budget as the heads, the 1 standing for the removed
            // newline, so an endless trailer ends in failure.
            m_headBytes += line->size() + 1;
            if (m_headBytes > maxHeadBytes)
                return fail();
            break;
        }
        }
    }
}

} // namespace HttpGet
