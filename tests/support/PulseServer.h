// A PulseAudio daemon of the test's own on a private socket, with a null sink whose monitor is
// the default source (what is played comes back as what is recorded), kept busy by a
// low-latency client playing silence. Stopped by its process id.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

class CPulseServer {
public:
    explicit CPulseServer(const TempDir& dir) {
        socket_ = dir.File("native");
        const std::string config = dir.File("pulse.pa");
        WriteAll(config, "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket_ +
                             "\nload-module module-null-sink sink_name=nullsink\n"
                             "set-default-sink nullsink\nset-default-source nullsink.monitor\n");
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        const std::string file = "-F" + config;
        const char* argv[] = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
                              "--log-level=0", file.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        for (int i = 0; i < 100 && pid_ > 0 && !std::filesystem::exists(socket_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        // An idle null sink holds output back for a second or two; a low-latency client
        // playing silence keeps it running.
        const char* keep[] = {"pacat", "--playback", "--latency-msec=20", "--raw", "--rate=8000", "--channels=1",
                              "--format=s16le", "/dev/zero", nullptr};
        if (Running() && ::posix_spawnp(&keeper_, "pacat", nullptr, nullptr, const_cast<char**>(keep), environ) != 0) {
            keeper_ = -1;
        }
    }
    ~CPulseServer() {
        if (keeper_ > 0) {
            ::kill(keeper_, SIGTERM);
            ::waitpid(keeper_, nullptr, 0);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unsetenv("PULSE_SERVER");
    }
    bool Running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
    bool KeptBusy() const { return keeper_ > 0; }

private:
    pid_t pid_ = -1;
    pid_t keeper_ = -1;
    std::string socket_;
};

// Runs a command (pactl, to read or move the server's controls as another program would) and
// returns what it printed, standard error included.
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The per-channel volumes pactl prints for a sink or source, in PulseAudio units (65536 is 100 %).
inline std::vector<long> PulseVolumes(const std::string& what, const std::string& name) {
    const std::string text = Shell("pactl get-" + what + "-volume " + name);
    std::vector<long> volumes;
    static const std::regex value(R"(:\s*(\d+) /)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), value); it != std::sregex_iterator();
         ++it) {
        volumes.push_back(std::stol((*it)[1]));
    }
    return volumes;
}
