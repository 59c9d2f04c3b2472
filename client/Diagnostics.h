// The diagnostics behind the "故障诊断" window and the agent's "diagnose": the login's steps run
// one by one on the session's worker, each reported in its line with a tick or a cross, and a
// verdict at the first failure:
//   1. the network: the configured public web sites, in order, until one answers over HTTP;
//   2. the login data: the portal login (at most two attempts, portals swapped after each failed
//      one; a wrong password does not stop the second);
//   3. the service: the network check through STUN on server A, then B (not repeated once it
//      succeeded in this run, as in the login);
//   4. the connection: the phone is configured, restarted and registered; the registration's
//      outcome arrives through ShowRegistrationResult (200, a refusal's status, or 888 for none).
// A successful run therefore logs the user in. Login and diagnostics never run at the same time.
// Stop() is cooperative: the worker ends at its next step and the stopped run's late reports
// are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/DiagnosticsReport.h"

class CLoginSequence;
class PhoneSession;
class WebServerInterface;

class CDiagnostics {
public:
    // Called on the owner's thread after every change of the report; `finished` once a run has
    // its verdict (`ok`: the verdict says no fault).
    using Listener = std::function<void(const DiagnosticsReport& report, bool finished, bool ok)>;

    // The sites come from the portal configuration ("DiagnoseSites"). `login` (may be null, or
    // given later) shares its network-check memory and is kept from starting while a run is on.
    CDiagnostics(PhoneSession& session, WebServerInterface& portal, CLoginSequence* login);
    void SetLogin(CLoginSequence* login);
    ~CDiagnostics();
    CDiagnostics(const CDiagnostics&) = delete;
    CDiagnostics& operator=(const CDiagnostics&) = delete;

    void SetListener(Listener listener) { listener_ = std::move(listener); }
    // "host" or "host:port" each, tried as "http://" + site + "/".
    void SetSites(std::vector<std::string> sites) { sites_ = std::move(sites); }
    void SetOsReleaseFile(std::string path) { osRelease_ = std::move(path); }
    // A STUN server given by the user stays; otherwise the SIP server's address, port
    // kDefaultStunPort.
    void SetFixedStunServer(bool fixed) { fixedStun_ = fixed; }

    // Clears the step lines and starts a run with the account and password. False (nothing
    // happens) when either is empty, a run is on, or a login is running.
    bool Start(const std::string& account, const std::string& password);
    // Stops the running steps (the window's "结束", or a login that starts); the listener hears
    // that the run finished, without a verdict.
    void Stop();
    // The registration result the owner passes on: 200, a refusal's status, or 888 (no answer).
    void ShowRegistrationResult(int code);

    // From Start until the verdict (the start button is disabled meanwhile).
    bool Running() const { return running_; }
    const DiagnosticsReport& Report() const { return report_; }

private:
    struct Run;
    bool Work(const std::shared_ptr<Run>& run);
    void Post(const std::shared_ptr<Run>& run, std::function<void(DiagnosticsReport&)> change,
              bool last = false, bool ok = false);
    void Changed(bool finished, bool ok);

    PhoneSession& session_;
    WebServerInterface& portal_;
    CLoginSequence* login_ = nullptr;
    Listener listener_;
    std::vector<std::string> sites_;
    std::string osRelease_ = "/etc/os-release";
    bool fixedStun_ = false;

    std::atomic<int> run_{0};
    bool running_ = false;
    bool awaitingRegistration_ = false;
    bool serviceChecked_ = false;  // the service step succeeded earlier in this run of the program
    DiagnosticsReport report_;
};

// Splits "a,b,c" (blanks around the items ignored, empty items dropped).
std::vector<std::string> SplitSites(const std::string& list);
