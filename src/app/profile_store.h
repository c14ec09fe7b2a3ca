#pragma once
// The profile file as the settings' key/value store.

#include <QSettings>

#include "session/app_settings.h"

namespace kaldex {

class QSettingsStore final : public SettingsStore {
public:
    explicit QSettingsStore(QSettings& settings) : settings_(settings) {}

    std::optional<std::string> Read(std::string_view key) const override;
    void Write(std::string_view key, std::string_view value) override;
    void Flush() override { settings_.sync(); }

private:
    QSettings& settings_;
};

}  // namespace kaldex
