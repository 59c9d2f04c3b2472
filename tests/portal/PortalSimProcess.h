// Runs the portal simulator (tools/portal_sim/portal_sim.py) as a child process on 127.0.0.1 with
// a port the system picks, and talks to its control interface over a plain socket (not through
// the client under test). The process is stopped when the object goes away.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The current environment, passed to the child unchanged.
extern char** environ;

class PortalSimProcess {
public:
    // Each non-empty string adds its command-line option; port 0 lets the system choose, and Port
    // reports the result.
    struct Options {
        std::string dataFile;  // empty: the simulator's own portal_data.json
        int port = 0;          // 0: any free port
        std::string tlsCert;
        std::string tlsKey;
        std::string releaseKey;  // Ed25519 private key (PEM) that signs the served catalog
    };

    PortalSimProcess() : PortalSimProcess(Options{}) {}
    explicit PortalSimProcess(const Options& options) {
        const std::string script = std::string(PEXILO_SOURCE_DIR) + "/tools/portal_sim/portal_sim.py";
        // "-u" keeps the child's output unbuffered, so the LISTENING line reaches the pipe as soon
        // as it is printed.
        std::vector<std::string> args = {
            "python3", "-u", script, "--host", "127.0.0.1", "--port", std::to_string(options.port)};
        if (!options.dataFile.empty()) args.insert(args.end(), {"--data", options.dataFile});
        if (!options.tlsCert.empty()) args.insert(args.end(), {"--tls-cert", options.tlsCert});
        if (!options.tlsKey.empty()) args.insert(args.end(), {"--tls-key", options.tlsKey});
        if (!options.releaseKey.empty()) args.insert(args.end(), {"--release-key", options.releaseKey});
        std::vector<char*> argv;
        // argv points into args, which must outlive the posix_spawnp call below.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0) {
            error_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the write end becomes stdout and both pipe ends are closed, leaving the
        // child no copy of the read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent has already closed its write end, so the read end sees end of file once the
        // child exits instead of waiting on its own copy.
        if (spawned != 0) {
            pid_ = -1;
            ::close(out[0]);
            error_ = "cannot start python3 (is it installed?): " + std::string(std::strerror(spawned));
            return;
        }
        // The read end stays open for the object's life and is closed in Stop.
        stdout_ = out[0];

        // Wait for "LISTENING <port>".
        std::string line;
        // Reads in 100 ms polls until a newline arrives, the child closes its output, or 20 s
        // pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{stdout_, POLLIN, 0};
            if (::poll(&fd, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t count = ::read(stdout_, buffer, sizeof buffer);
            if (count <= 0) break;
            line.append(buffer, static_cast<std::size_t>(count));
        }
        // Anything else, including a partial line at the deadline, counts as a failed start; Stop
        // ends the child and Running stays false.
        if (line.rfind("LISTENING ", 0) != 0) {
            error_ = "the simulator did not start: " + line;
            Stop();
            return;
        }
        // The port follows the 10-character "LISTENING " prefix.
        port_ = std::stoi(line.substr(10));
    }

    ~PortalSimProcess() { Stop(); }
    // Copying is removed because each copy would stop the same child in its destructor.
    PortalSimProcess(const PortalSimProcess&) = delete;
    PortalSimProcess& operator=(const PortalSimProcess&) = delete;

    // True only after the LISTENING line was read, and until Stop clears the port.
    bool Running() const { return port_ > 0; }
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    // "127.0.0.1:PORT", the form of a portal server in the configuration.
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Base() const { return "http://" + Server(); }

    // GET /_sim/<request> over a plain socket; the answer body ("" on failure).
    std::string Control(const std::string& request) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return {};
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // An HTTP/1.0 request lets the server close after its answer, so the recv loop ends on
            // close rather than on a length.
            const std::string text = "GET /_sim/" + request + " HTTP/1.0\r\nHost: sim\r\n\r\n";
            if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
                char buffer[4096];
                ssize_t count;
                while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, count);
            }
        }
        ::close(fd);
        // Only the body is returned; the status line and headers are discarded.
        const std::size_t body = answer.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : answer.substr(body + 4);
    }

    // Percent-escapes a control argument.
    static std::string Escape(const std::string& text) {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            // Letters, digits and "-_." pass; each other byte becomes "%" and two uppercase hex
            // digits, e.g. ':' as "%3A" and '/' as "%2F".
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out.push_back(static_cast<char>(c));
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    void Fault(const std::string& mode, int times = 1, const std::string& match = "",
               const std::string& arg = "") {
        // mode and times go in as given; match and arg are escaped because they may hold ':' and
        // '/', as in a Location of ":PORT/ok".
        Control("fault?mode=" + mode + "&times=" + std::to_string(times) + "&match=" + Escape(match) +
                "&arg=" + Escape(arg));
    }
    // One item of the last request the simulator logged ("target", "body", "op", "sms.message").
    std::string Last(const std::string& what = "target") const { return Control("last?what=" + what); }
    int Count() const {
        const std::string text = Control("count");
        const std::size_t at = text.find(':');
        // The count is the number after the first ':' in the answer, and -1 when there is none, as
        // when Control failed.
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 1);
    }
    std::string State() const { return Control("state"); }

private:
    void Stop() {
        // SIGTERM first, then up to 50 checks 100 ms apart, about 5 s, before SIGKILL and a
        // blocking waitpid.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 50; ++i) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
            stdout_ = -1;
        }
        // Clearing the port makes Running false, so a stopped object never reports itself as live.
        port_ = 0;
    }

    // -1 whenever no child is running; Stop resets it once the child is reaped.
    pid_t pid_ = -1;
    // Read end of the child's stdout pipe, -1 before spawning and after Stop.
    int stdout_ = -1;
    int port_ = 0;
    std::string error_;
};
