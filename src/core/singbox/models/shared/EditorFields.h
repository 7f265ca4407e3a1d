#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The configuration editor's form: field name to value (texts, and booleans for the switches). The
// outbound and transport classes fill it and read it back; the editor screen binds to the names.
using EditorFields = QVariantMap;

namespace EditorForm {

[[nodiscard]] QString text(const EditorFields& fields, const char* name);
[[nodiscard]] bool flag(const EditorFields& fields, const char* name);
void set(EditorFields& fields, const char* name, const QVariant& value);

// "port" as a whole number; none when the text is not one.
[[nodiscard]] std::optional<qint64> port(const EditorFields& fields);
[[nodiscard]] QString portText(const std::optional<qint64>& port);

} // namespace EditorForm
