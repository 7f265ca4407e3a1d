#pragma once

#include "subscription/HttpResponseReader.h"

#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// One HTTP/1.1 GET on a connection of its own. QNetworkAccessManager joins the values of a header
// that occurs more than once with ", ", so a repeated header cannot be told from one value that
// holds a comma; here the header lines come back as the server sent them. Redirects are not
// followed: a 3xx answer is handed back like any other, and the caller decides where to go and with
// which headers.
namespace HttpGet {

struct Limits {
    int silenceTimeoutMs = 30000; // no byte for this long ends the exchange
    qint64 maxBodyBytes = 32LL * 1024 * 1024;
    int totalTimeoutMs = 120000; // the whole exchange, however steadily the bytes come
};

// The answer, or why there is none.
struct Outcome {
    std::optional<Answer> answer;
    QString failure; // English, without the address: it may carry credentials
};

// No answer on any failure: no connection, a server certificate that does not verify, silence, the
// overall time limit, a body over the limit, a malformed or cut-off answer. `headers` go out after
// "Host".
QCoro::Task<Outcome> get(QUrl url, Headers headers, Limits limits);

} // namespace HttpGet
