// The first call with a phone that is not ours: pexilo-ua and baresip through kamailio on
// loopback, each calling the other in turn. Each side's microphone is a WAV file of its own tone
// (440 Hz for the agent, 1 kHz for baresip); each side records what it hears, and both recordings
// must hold the far side's tone and not the own one. DTMF sent by the agent must reach baresip as
// the digits sent. baresip hangs up when its file ends: that ends the call it answers; the agent
// ends the call it answers itself. The peers are started here; a missing kamailio or baresip fails
// the test.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AgentProcess.h"
#include "PeerProcess.h"
#include "engine/Signal.h"
#include "sip/UdpTestPeer.h"
#include "support/TempDir.h"

using integration::AgentProcess;
using integration::PeerProcess;

namespace {

const std::string kPeers = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/peers/";

constexpr double kAgentTone = 440;
constexpr double kBaresipTone = 1000;
constexpr double kSentAmplitude = 8000;
// A recording holds a tone in a 100 ms block when the tone is there with at least a sixteenth of
// the amplitude sent (-24 dB: room for the codec and for the far side's own processing) and 20 dB
// above the near side's tone.
constexpr double kHeldAmplitude = kSentAmplitude / 16;
constexpr double kMarginDb = 20;
constexpr std::size_t kBlock = 800;

std::string Substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) text = std::regex_replace(text, std::regex(name), value);
    return text;
}

std::uint16_t FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(siptest::kLoopback);
    socklen_t length = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t GetLe(const std::string& in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes && at + i < in.size(); ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    }
    return value;
}

// 16-bit mono 8 kHz, as both phones want their microphone file.
void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::string wav = "RIFF";
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    PutLe(wav, 36 + bytes, 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);
    PutLe(wav, 1, 2);
    PutLe(wav, 8000, 4);
    PutLe(wav, 16000, 4);
    PutLe(wav, 2, 2);
    PutLe(wav, 16, 2);
    wav += "data";
    PutLe(wav, bytes, 4);
    for (std::int16_t s : samples) PutLe(wav, static_cast<std::uint16_t>(s), 2);
    std::ofstream(path, std::ios::binary) << wav;
}

struct Wav {
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::vector<std::int16_t> samples;
};

// Walks the RIFF chunks (the two writers do not lay them out alike). A data chunk whose size was
// never filled in (a writer stopped early) runs to the end of the file.
Wav ReadWav(const std::string& path) {
    const std::string data = ReadAll(path);
    Wav wav;
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return wav;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::string id = data.substr(at, 4);
        std::size_t size = GetLe(data, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            wav.channels = GetLe(data, body + 2, 2);
            wav.rate = GetLe(data, body + 4, 4);
            wav.bits = GetLe(data, body + 14, 2);
        } else if (id == "data") {
            if (size == 0 || body + size > data.size()) size = data.size() - body;
            for (std::size_t i = body; i + 1 < body + size; i += 2) {
                wav.samples.push_back(static_cast<std::int16_t>(GetLe(data, i, 2)));
            }
            break;
        }
        at = body + size + (size & 1);
    }
    return wav;
}

double Db(double power) {
    return 10 * std::log10(std::max(power, 1e-3));
}

// How a recording holds the far tone: the 100 ms blocks that hold it, and the mean levels of the
// far and the near tone over those blocks (Goertzel power in dB, a full-scale sine near 90 dB).
struct ToneCheck {
    std::size_t held = 0;
    std::size_t blocks = 0;
    double farDb = 0;
    double nearDb = 0;
};

ToneCheck CheckTone(const Wav& wav, double far, double near) {
    ToneCheck check;
    double farSum = 0, nearSum = 0;
    const double heldPower = kHeldAmplitude * kHeldAmplitude / 4;
    for (std::size_t begin = 0; begin + kBlock <= wav.samples.size(); begin += kBlock) {
        ++check.blocks;
        const double farPower = signal_test::Goertzel(wav.samples, begin, begin + kBlock, far);
        const double nearPower = signal_test::Goertzel(wav.samples, begin, begin + kBlock, near);
        if (farPower >= heldPower && Db(farPower) >= Db(nearPower) + kMarginDb) {
            ++check.held;
            farSum += Db(farPower);
            nearSum += Db(nearPower);
        }
    }
    if (check.held > 0) {
        check.farDb = farSum / check.held;
        check.nearDb = nearSum / check.held;
    }
    return check;
}

std::string Field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) return {};
    std::size_t start = at + key.size();
    if (json[start] == '"') {
        ++start;
        return json.substr(start, json.find('"', start) - start);
    }
    return json.substr(start, json.find_first_of(",}", start) - start);
}

// baresip's ctrl_tcp: JSON commands and JSON events and answers, each framed as a netstring
// ("LENGTH:TEXT,"), read on a thread of their own.
class BaresipControl {
public:
    ~BaresipControl() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    bool Connect(std::uint16_t port, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(siptest::kLoopback);
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
                reader_ = std::thread([this] { Read(); });
                return true;
            }
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Command(const std::string& command, const std::string& params) {
        const std::string json =
            "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"" + command + "\"}";
        const std::string framed = std::to_string(json.size()) + ":" + json + ",";
        if (::send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL) < 0) {
            // the peer has gone; its log tells why
        }
    }

    // The next message (after the last one found) with `field` equal to `value`.
    std::optional<std::string> Wait(const std::string& field, const std::string& value,
                                    int timeoutMs = 8000) {
        std::unique_lock<std::mutex> guard(lock_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            for (std::size_t i = cursor_; i < messages_.size(); ++i) {
                if (Field(messages_[i], field) == value) {
                    cursor_ = i + 1;
                    return messages_[i];
                }
            }
            if (ended_ || arrived_.wait_until(guard, end) == std::cv_status::timeout) {
                if (std::chrono::steady_clock::now() >= end || ended_) return std::nullopt;
            }
        }
    }
    std::optional<std::string> WaitEvent(const std::string& type, int timeoutMs = 8000) {
        return Wait("type", type, timeoutMs);
    }

    // True once the account's registration is answered with 200: asked again and again, since
    // the event may have gone by before this connection was made.
    bool WaitRegistered(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            Command("reginfo", "");
            const auto answer = Wait("token", "reginfo", 2000);
            if (answer && answer->find("OK ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string All() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const std::string& m : messages_) all += m + "\n";
        return all;
    }

private:
    void Read() {
        std::string pending;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            while (true) {
                const std::size_t colon = pending.find(':');
                if (colon == std::string::npos) break;
                std::size_t length = 0;
                for (std::size_t i = 0; i < colon; ++i) {
                    if (pending[i] < '0' || pending[i] > '9' || length > 1000000) return Ended();
                    length = length * 10 + static_cast<std::size_t>(pending[i] - '0');
                }
                if (pending.size() < colon + 1 + length + 1) break;
                std::lock_guard<std::mutex> guard(lock_);
                messages_.push_back(pending.substr(colon + 1, length));
                pending.erase(0, colon + 1 + length + 1);
                arrived_.notify_all();
            }
        }
        Ended();
    }
    void Ended() {
        std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
        arrived_.notify_all();
    }

    int fd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
    std::size_t cursor_ = 0;
    bool ended_ = false;
};

struct CallCase {
    const char* name;
    bool agentCalls;
    bool agentHangsUp;
};

void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

class BaresipCall : public ::testing::TestWithParam<CallCase> {
protected:
    void StartKamailio() {
        const std::string program =
            integration::FindProgram({"/usr/sbin/kamailio", "/usr/local/sbin/kamailio"});
        ASSERT_FALSE(program.empty()) << "kamailio is missing (scripts/setup)";
        kamailioPort = siptest::FreeUdpPort();
        WriteAll(dir.File("kamailio.cfg"),
                 Substitute(ReadAll(kPeers + "kamailio_proxy.cfg"),
                            {{"@PORT@", std::to_string(kamailioPort)},
                             {"@ECHO@", "9999"},
                             {"@ECHO_PORT@", std::to_string(siptest::FreeUdpPort())}}));
        kamailio = std::make_unique<PeerProcess>(
            std::vector<std::string>{program, "-f", dir.File("kamailio.cfg"), "-DD", "-E", "-w",
                                     dir.path().string(), "-Y", dir.path().string(), "-m", "32", "-M", "4"},
            dir.File("kamailio.out"));
        ASSERT_TRUE(kamailio->Started());
        ASSERT_TRUE(integration::WaitUntilBound(kamailioPort, 10000)) << kamailio->Log();
    }

    // baresip registered as bob, its microphone `tone`, its recordings in recordings/.
    void StartBaresip(const std::string& tone) {
        const std::string program = integration::FindProgram({"/usr/bin/baresip", "/usr/local/bin/baresip"});
        ASSERT_FALSE(program.empty()) << "baresip is missing (scripts/setup: baresip-core)";
        const std::string home = dir.File("baresip");
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(dir.File("recordings"));
        const std::uint16_t sipPort = siptest::FreeUdpPort();
        const std::uint16_t ctrlPort = FreeTcpPort();
        WriteAll(home + "/config",
                 Substitute(ReadAll(kPeers + "baresip/config"), {{"@SIP_PORT@", std::to_string(sipPort)},
                                                                 {"@CTRL_PORT@", std::to_string(ctrlPort)},
                                                                 {"@TONE@", tone},
                                                                 {"@RECORD_DIR@", dir.File("recordings")}}));
        WriteAll(home + "/accounts", Substitute(ReadAll(kPeers + "baresip/accounts"),
                                                {{"@SERVER_PORT@", std::to_string(kamailioPort)}}));
        WriteAll(home + "/contacts", "");
        baresip = std::make_unique<PeerProcess>(std::vector<std::string>{program, "-f", home},
                                                dir.File("baresip.out"));
        ASSERT_TRUE(baresip->Started());
        ASSERT_TRUE(control.Connect(ctrlPort, 10000)) << baresip->Log();
        ASSERT_TRUE(control.WaitRegistered(10000)) << baresip->Log() << control.All();
    }

    // What baresip heard: sndfile's "-dec" file of the one call.
    std::string BaresipRecording() {
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("recordings"))) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0)
                return entry.path().string();
        }
        return {};
    }

    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << "---- agent talk.dat ----\n" << ReadAll(dir.File("alice/talk.dat")) << "\n";
        if (kamailio) std::cerr << "---- kamailio ----\n" << kamailio->Log() << "\n";
        if (baresip) std::cerr << "---- baresip ----\n" << baresip->Log() << "\n";
        std::cerr << "---- baresip events ----\n" << control.All() << "\n";
    }

    TempDir dir;
    std::uint16_t kamailioPort = 0;
    std::unique_ptr<PeerProcess> kamailio;
    std::unique_ptr<PeerProcess> baresip;
    BaresipControl control;
};

TEST_P(BaresipCall, BothHearTheFarToneAndBaresipSeesTheDigits) {
    const CallCase& c = GetParam();
    // Unless the agent hangs up first, baresip's file sets the call's length; the agent's
    // outlasts it.
    WriteWav(dir.File("agent.wav"), signal_test::Tone(kAgentTone, 12, kSentAmplitude));
    WriteWav(dir.File("baresip.wav"),
             signal_test::Tone(kBaresipTone, c.agentHangsUp ? 10 : 4, kSentAmplitude));
    ASSERT_NO_FATAL_FAILURE(StartKamailio());
    ASSERT_NO_FATAL_FAILURE(StartBaresip(dir.File("baresip.wav")));

    std::vector<std::string> args = {PEXILO_UA,
                                     "--home",
                                     dir.File("alice"),
                                     "--sip-server",
                                     "127.0.0.1:" + std::to_string(kamailioPort),
                                     "--user",
                                     "alice",
                                     "--password",
                                     "secret",
                                     "--local-address",
                                     "127.0.0.1",
                                     "--wire-scramble",
                                     "0",
                                     "--audio-in",
                                     dir.File("agent.wav"),
                                     "--audio-out",
                                     dir.File("heard.wav")};
    if (!c.agentCalls) args.push_back("--auto-answer");
    AgentProcess agent(args, dir.File("alice.err"));
    ASSERT_TRUE(agent.WaitEvent("registered")) << agent.Output();

    if (c.agentCalls) {
        agent.Send("call bob");
    } else {
        control.Command("dial", "alice");
        const auto incoming = agent.WaitEvent("incoming");
        ASSERT_TRUE(incoming) << agent.Output();
        EXPECT_EQ(Field(*incoming, "peer"), "bob");
    }
    ASSERT_TRUE(agent.WaitEvent("answered")) << agent.Output();
    ASSERT_TRUE(control.WaitEvent("CALL_ESTABLISHED")) << control.All();

    agent.Send("dtmf 19#*0");
    for (const char* digit : {"1", "9", "#", "*", "0"}) {
        const auto seen = control.WaitEvent("CALL_DTMF_START", 3000);
        ASSERT_TRUE(seen) << "digit " << digit << "\n" << control.All();
        EXPECT_EQ(Field(*seen, "param"), digit);
    }

    if (c.agentHangsUp) {
        // Long enough a call for the tones to be heard.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        agent.Send("hangup");
    }
    // Otherwise baresip's file ends, and baresip hangs up.
    const auto hangup = agent.WaitEvent("hangup", 10000);
    ASSERT_TRUE(hangup) << agent.Output();
    EXPECT_EQ(Field(*hangup, "by"), c.agentHangsUp ? "local" : "remote");
    ASSERT_TRUE(control.WaitEvent("CALL_CLOSED")) << control.All();
    agent.Send("quit");
    ASSERT_TRUE(agent.WaitEvent("exit", 5000)) << agent.Output();
    EXPECT_EQ(agent.WaitExit(5000), 0);
    baresip->Stop();

    // The call lasted four seconds or so: each side held the far tone for two of them at least.
    const struct {
        const char* who;
        std::string path;
        double far;
        double near;
    } recordings[] = {{"agent", dir.File("heard.wav"), kBaresipTone, kAgentTone},
                      {"baresip", BaresipRecording(), kAgentTone, kBaresipTone}};
    for (const auto& r : recordings) {
        SCOPED_TRACE(r.who);
        ASSERT_FALSE(r.path.empty()) << "no recording";
        const Wav wav = ReadWav(r.path);
        EXPECT_EQ(wav.rate, 8000u);
        EXPECT_EQ(wav.channels, 1u);
        EXPECT_EQ(wav.bits, 16u);
        const ToneCheck check = CheckTone(wav, r.far, r.near);
        std::cout << "[ tones    ] " << c.name << ": " << r.who << " heard " << r.far << " Hz at "
                  << check.farDb << " dB, " << r.near << " Hz at " << check.nearDb << " dB, in " << check.held
                  << " of " << check.blocks << " blocks of 100 ms" << std::endl;
        EXPECT_GE(check.held, 20u) << wav.samples.size() << " samples";
    }
}

INSTANTIATE_TEST_SUITE_P(Kamailio, BaresipCall,
                         ::testing::Values(CallCase{"AgentCallsBaresipHangsUp", true, false},
                                           CallCase{"BaresipCallsAgentHangsUp", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
