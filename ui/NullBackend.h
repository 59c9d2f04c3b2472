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

class NullBackend : public PhoneBackend {
public:
    explicit NullBackend(PreferenceSetting& settings, QObject* parent = nullptr)
        : PhoneBackend(parent),
          settings_(settings),
          // Without a phone there is no worker: nothing is asked of the portal, and the answer
          // is a failure, later, as a worker's would be.
          services_(WebServerInterface::Instance(),
                    [this](std::function<bool()>, std::function<void(bool)> then) {
                        QMetaObject::invokeMethod(
                            this,
                            [then = std::move(then)] {
                                if (then) then(false);
                            },
                            Qt::QueuedConnection);
                    }) {
        book_.AddBuiltInGroupsIfEmpty();
    }

    void StartLogin(const LoginRequest&) override {}
    void CancelLogin() override {}
    bool IsRegistered() override { return false; }
    bool AnyLineBusy() override { return false; }
    bool AnyInConversation() override { return false; }
    int Dial(const std::string&) override { return -1; }
    int HangUp() override { return 0; }
    int SendDigits(const std::string&) override { return -1; }
    CallStatus Status() override { return {}; }
    std::string LastDialled() override { return {}; }
    void SetRegistrationExpiry(int) override {}
    SoundControls& Sound() override { return sound_; }
    void PlayTone(const std::string&, bool) override {}
    void StopTones() override {}
    const CallHistory& History() override { return history_; }
    SavedAccount RememberedAccount() override { return RememberedAccountOf(settings_); }
    std::string AccountName() override {
        return settings_.userName.empty() ? settings_.cellPhone : settings_.userName;
    }
    std::string AccountClass() override { return {}; }
    void Shutdown(std::function<void()> done) override { done(); }
    ContactBook& Contacts() override { return book_; }
    AccountServices& Services() override { return services_; }

private:
    PreferenceSetting& settings_;
    CallHistory history_;
    ContactBook book_;
    SoundControls sound_;
    AccountServices services_;
};
