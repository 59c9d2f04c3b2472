// A phone that is not there: the windows' backend when the program runs without a session
// (tests of the windows' looks, a start-up without network). Logins report the portal as
// unreachable; calls are refused.
#pragma once

#include <QMetaObject>
#include <QObject>

#include "app/PreferenceSetting.h"
#include "client/ContactBook.h"
#include "portal/WebServerInterface.h"
#include "ui/PhoneBackend.h"

class CNullBackend : public IPhoneBackend {
public:
    explicit CNullBackend(PreferenceSetting& settings) : settings_(settings) { book_.AddBuiltInGroupsIfEmpty(); }

    void StartLogin(const SLoginRequest&) override {}
    void CancelLogin() override {}
    bool IsRegistered() override { return false; }
    bool AnyLineBusy() override { return false; }
    bool AnyInConversation() override { return false; }
    int Dial(const std::string&) override { return -1; }
    int HangUp() override { return 0; }
    int SendDigits(const std::string&) override { return -1; }
    std::string CallStatus() override { return "空闲"; }
    std::string LastDialled() override { return {}; }
    void SetRegistrationExpiry(int) override {}
    void SyncContacts() override {}
    void SetSpeakerOn(bool) override {}
    void SetMicrophoneOn(bool) override {}
    void PlayTone(const std::string&, bool) override {}
    void StopTones() override {}
    CallHistory& History() override { return history_; }
    PreferenceSetting& Settings() override { return settings_; }
    std::string AccountName() override { return settings_.userName.empty() ? settings_.cellPhone : settings_.userName; }
    std::string AccountClass() override { return {}; }
    void QueryBalance(std::function<void(bool, std::string)> done) override { done(false, {}); }
    void OpenHomePage() override {}
    void OpenCallDetails() override {}
    void OpenRatePage() override {}
    void OpenFindPassword() override {}
    std::string HotLineNumber() override { return {}; }
    void Shutdown(std::function<void()> done) override { done(); }
    ContactBook& Contacts() override { return book_; }
    WebServerInterface& Portal() override { return WebServerInterface::Instance(); }
    std::vector<portal::CardKind>& CardKinds() override { return cardKinds_; }
    // Without a phone there is no worker: nothing is asked of the portal, and the answer is a
    // failure, later, as a worker's would be.
    void RunBlocking(std::function<bool()>, std::function<void(bool)> then) override {
        QMetaObject::invokeMethod(
            &context_, [then = std::move(then)] { if (then) then(false); }, Qt::QueuedConnection);
    }

private:
    PreferenceSetting& settings_;
    CallHistory history_;
    ContactBook book_;
    std::vector<portal::CardKind> cardKinds_;
    QObject context_;
};
