#include "EditorFields.h"

namespace EditorForm {

QString text(const EditorFields& fields, const char* name) {
    return fields.value(QString::fromLatin1(name)).toString();
}

bool flag(const EditorFields& fields, const char* name) {
    return fields.value(QString::fromLatin1(name)).toBool();
}

void set(EditorFields& fields, const char* name, const QVariant& value) {
    fields[QString::fromLatin1(name)] = value;
}

std::optional<qint64> port(const EditorFields& fields) {
    bool ok = false;
    const qint64 value = text(fields, "port").toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

QString portText(const std::optional<qint64>& port) {
    return port ? QString::number(*port) : QString();
}

} // namespace EditorForm
