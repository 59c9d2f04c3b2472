// What the calls with baresip share: the peers' configuration files, the tone files each side
// plays, the check that a recording holds the far side's tone, and baresip's control connection.
#pragma once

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
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AgentProcess.h"
#include "engine/Signal.h"
#include "sip/UdpTestPeer.h"
#include "support/TempDir.h"

namespace integration {

inline const std::string kPeers = std::string(PEXILO_SOURCE_DIR) + "/tests/integration/peers/";

inline constexpr double kAgentTone = 440;
inline constexpr double kBaresipTone = 1000;
inline constexpr double kSentAmplitude = 8000;
// A recording holds a tone in a 100 ms block when the tone is there with at least a sixteenth of
// the amplitude sent (-24 dB: room for the codec and for the far side's own processing) and 20 dB
// above the near side's tone.
inline constexpr double kHeldAmplitude = kSentAmplitude / 16;
inline constexpr double kMarginDb = 20;
inline constexpr std::size_t kBlock = 800;

inline std::string Substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) text = std::regex_replace(text, std::regex(name), value);
    return text;
}

inline std::uint16_t FreeTcpPort() {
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

inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t GetLe(const std::string& in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes && at + i < in.size(); ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    }
    return value;
}

// 16-bit mono 8 kHz, as both phones want their microphone file.
inline void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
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
inline Wav ReadWav(const std::string& path) {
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

inline double Db(double power) {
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

inline ToneCheck CheckTone(const Wav& wav, double far, double near) {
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

// The verdict on one side's recording, printed with the levels found.
inline void ExpectFarTone(const std::string& call, const std::string& who, const std::string& path, double far,
                          double near) {
    SCOPED_TRACE(who);
    ASSERT_FALSE(path.empty()) << "no recording";
    const Wav wav = ReadWav(path);
    EXPECT_EQ(wav.rate, 8000u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.bits, 16u);
    const ToneCheck check = CheckTone(wav, far, near);
    std::cout << "[ tones    ] " << call << ": " << who << " heard " << far << " Hz at " << check.farDb << " dB, "
              << near << " Hz at " << check.nearDb << " dB, in " << check.held << " of " << check.blocks
              << " blocks of 100 ms" << std::endl;
    // Calls last four seconds or so: each side holds the far tone for two of them at least.
    EXPECT_GE(check.held, 20u) << wav.samples.size() << " samples";
}

// kamailio_proxy.cfg for `address`:`port` (the configuration is written for 127.0.0.1).
inline void WriteKamailioConfig(const std::string& path, const std::string& address, std::uint16_t port,
                                std::uint16_t echoPort) {
    WriteAll(path, Substitute(ReadAll(kPeers + "kamailio_proxy.cfg"),
                              {{"127\\.0\\.0\\.1", address},
                               {"@PORT@", std::to_string(port)},
                               {"@ECHO@", "9999"},
                               {"@ECHO_PORT@", std::to_string(echoPort)}}));
}

// baresip's home for bob: on `address`, its microphone `tone`, its recordings in `recordDir`,
// registered with the proxy at `address`:`serverPort`.
struct BaresipSetup {
    std::string home;
    std::string address;
    std::uint16_t sipPort = 0;
    std::uint16_t ctrlPort = 0;
    std::string tone;
    std::string recordDir;
    std::uint16_t serverPort = 0;
};
inline void WriteBaresipHome(const BaresipSetup& s) {
    std::filesystem::create_directories(s.home);
    std::filesystem::create_directories(s.recordDir);
    WriteAll(s.home + "/config", Substitute(ReadAll(kPeers + "baresip/config"),
                                            {{"127\\.0\\.0\\.1", s.address},
                                             {"@SIP_PORT@", std::to_string(s.sipPort)},
                                             {"@CTRL_PORT@", std::to_string(s.ctrlPort)},
                                             {"@TONE@", s.tone},
                                             {"@RECORD_DIR@", s.recordDir}}));
    WriteAll(s.home + "/accounts", Substitute(ReadAll(kPeers + "baresip/accounts"),
                                              {{"127\\.0\\.0\\.1", s.address},
                                               {"@SERVER_PORT@", std::to_string(s.serverPort)}}));
    WriteAll(s.home + "/contacts", "");
}

// What baresip heard: sndfile's "-dec" file of the one call.
inline std::string BaresipRecording(const std::string& recordDir) {
    for (const auto& entry : std::filesystem::directory_iterator(recordDir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) return entry.path().string();
    }
    return {};
}

inline std::string Field(const std::string& json, const std::string& name) {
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

    // Connects from the calling thread's network namespace.
    bool Connect(std::uint16_t port, int timeoutMs, std::uint32_t address = siptest::kLoopback) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(address);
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
        return Find(field, value, timeoutMs, true);
    }
    std::optional<std::string> WaitEvent(const std::string& type, int timeoutMs = 8000) {
        return Wait("type", type, timeoutMs);
    }
    // An event of `type` at any time so far or within `timeoutMs`, where events come in no fixed
    // order; the next Wait goes on from where it was.
    bool SeenEvent(const std::string& type, int timeoutMs = 8000) {
        return Find("type", type, timeoutMs, false).has_value();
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
    std::optional<std::string> Find(const std::string& field, const std::string& value, int timeoutMs,
                                    bool moveOn) {
        std::unique_lock<std::mutex> guard(lock_);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            for (std::size_t i = moveOn ? cursor_ : 0; i < messages_.size(); ++i) {
                if (Field(messages_[i], field) == value) {
                    if (moveOn) cursor_ = i + 1;
                    return messages_[i];
                }
            }
            if (ended_ || arrived_.wait_until(guard, end) == std::cv_status::timeout) {
                if (std::chrono::steady_clock::now() >= end || ended_) return std::nullopt;
            }
        }
    }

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

// The end of an established call between the agent and baresip: digits from the agent, which
// baresip must see in order, then the hang-up (by the agent after a few seconds of talk, or by
// baresip when its sound file ends) and the agent's clean exit. The agent's sending starts once
// its pinhole burst ends, so the digits wait for baresip to have the agent's first RTP packet.
inline void SendDigitsAndHangUp(AgentProcess& agent, BaresipControl& control, bool agentHangsUp) {
    // The burst ends at the peer's first datagram, or after its 200 cycles (20 s) at the latest.
    ASSERT_TRUE(control.SeenEvent("CALL_RTPESTAB", 25000)) << control.All();
    agent.Send("dtmf 19#*0");
    for (const char* digit : {"1", "9", "#", "*", "0"}) {
        const auto seen = control.WaitEvent("CALL_DTMF_START", 3000);
        ASSERT_TRUE(seen) << "digit " << digit << "\n" << control.All();
        EXPECT_EQ(Field(*seen, "param"), digit);
    }
    if (agentHangsUp) {
        // Long enough a call for the tones to be heard.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        agent.Send("hangup");
    }
    const auto hangup = agent.WaitEvent("hangup", 10000);
    ASSERT_TRUE(hangup) << agent.Output();
    EXPECT_EQ(Field(*hangup, "by"), agentHangsUp ? "local" : "remote");
    ASSERT_TRUE(control.WaitEvent("CALL_CLOSED")) << control.All();
    agent.Send("quit");
    ASSERT_TRUE(agent.WaitEvent("exit", 5000)) << agent.Output();
    EXPECT_EQ(agent.WaitExit(5000), 0);
}

}  // namespace integration
