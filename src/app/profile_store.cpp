#include "app/profile_store.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace kaldex {

namespace {
QString Key(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}
}  // namespace

std::optional<std::string> QSettingsStore::Read(std::string_view key) const {
    const QVariant value = settings_.value(Key(key));
    if (!value.isValid()) return std::nullopt;
    // A hand-edited value with a comma reads back as a list; it is still one text.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u',').toStdString();
    return value.toString().toStdString();
}

void QSettingsStore::Write(std::string_view key, std::string_view value) {
    settings_.setValue(Key(key), QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

}  // namespace kaldex
