#pragma once

#include "json/Json.h"
#include "singbox/models/shared/ShareLinkUrl.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The link reader as it was before it took links apart by hand: every URL-form link checked and split
// by QUrl in strict mode, base64 through QByteArray, VMess payloads through the JSON parser. The tests
// hold the readers of src/core to exactly what this gives.
namespace QUrlLinkReader {

// ShareLinkUrl::parse: the same pieces, or FormatError with the same message.
ShareLinkUrl parse(const QString& link);
// StrictDecoding::base64 with the standard alphabet.
std::optional<QByteArray> base64(const QString& text);
// VmessOutbound::decodeVmessPayload.
Json decodeVmessPayload(const QString& link);

} // namespace QUrlLinkReader
