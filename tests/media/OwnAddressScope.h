// Puts the own-address provider into a known state for one test and restores the empty state
// afterwards: a published settings object (its file in a temporary directory), a given list of
// local addresses and no public values.
#pragma once

#include <string>
#include <vector>

#include "app/PreferenceSetting.h"
#include "media/OwnAddress.h"
#include "support/TempDir.h"

class OwnAddressScope {
public:
    explicit OwnAddressScope(std::vector<std::string> localAddresses = {"192.0.2.10"})
        : settings_(dir_.File("PRESET.DAT")) {
        PublishPreferences(&settings_);
        LocalAddresses().Assign(std::move(localAddresses));
        ResetPublicValues();
    }
    ~OwnAddressScope() {
        PublishPreferences(nullptr);
        LocalAddresses().Assign({});
        ResetPublicValues();
    }
    OwnAddressScope(const OwnAddressScope&) = delete;
    OwnAddressScope& operator=(const OwnAddressScope&) = delete;

    PreferenceSetting& settings() { return settings_; }

private:
    TempDir dir_;
    PreferenceSetting settings_;
};
