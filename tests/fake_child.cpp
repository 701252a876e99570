// A stand-in for ffmpeg and ffprobe, for the faults the real tools cannot be made to show.
// Arguments are steps run in order:
//   say TEXT          write TEXT and a line feed
//   hex BYTES         write raw bytes given in hex, then flush
//   pause MS          sleep
//   burst N           write N numbered lines as fast as possible
//   rate N SECONDS    write N lines a second for SECONDS
//   pidfile PATH      write this process's id to PATH
//   stamp PATH        write the steady clock's reading in nanoseconds to PATH
//   cwd               write the working directory
//   stdin             write "stdin-eof" when standard input is at its end at once
//   ignore-term       ignore SIGTERM from now on
//   sleep             sleep until killed
//   raise SIG         end by the given signal
//   exit N            exit with status N
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#define getcwd _getcwd
#define getpid _getpid
#else
#include <unistd.h>
#endif

static void write_bytes(const std::string &s)
{
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (step == "say") {
            write_bytes(next() + "\n");
        } else if (step == "hex") {
            const std::string hex = next();
            std::string bytes;
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
                bytes.push_back(char(std::strtol(hex.substr(k, 2).c_str(), nullptr, 16)));
            write_bytes(bytes);
        } else if (step == "pause") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(next().c_str())));
        } else if (step == "burst") {
            const long n = std::atol(next().c_str());
            for (long k = 0; k < n; ++k)
                std::printf("line %ld\n", k);
            std::fflush(stdout);
        } else if (step == "rate") {
            const long per_second = std::atol(next().c_str());
            const double seconds = std::atof(next().c_str());
            const auto start = std::chrono::steady_clock::now();
            const long total = long(per_second * seconds);
            for (long k = 0; k < total; ++k) {
                const auto due = start + std::chrono::microseconds(k * 1000000 / per_second);
                std::this_thread::sleep_until(due);
                std::printf("frame=%ld fps=25 q=28.0 size=1kB time=00:00:01.00 bitrate=1kbits/s\n",
                            k);
                std::fflush(stdout);
            }
        } else if (step == "pidfile") {
            if (FILE *f = std::fopen(next().c_str(), "w")) {
                std::fprintf(f, "%ld\n", long(getpid()));
                std::fclose(f);
            }
        } else if (step == "stamp") {
            if (FILE *f = std::fopen(next().c_str(), "w")) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::fprintf(
                    f,
                    "%lld\n",
                    (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
                std::fclose(f);
            }
        } else if (step == "cwd") {
            char buf[4096];
            write_bytes(std::string(getcwd(buf, sizeof buf) ? buf : "?") + "\n");
        } else if (step == "stdin") {
            char c;
            if (std::fread(&c, 1, 1, stdin) == 0 && std::feof(stdin))
                write_bytes("stdin-eof\n");
        } else if (step == "ignore-term") {
#ifndef _WIN32
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (step == "sleep") {
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        } else if (step == "raise") {
            const int sig = std::atoi(next().c_str());
#ifndef _WIN32
            std::signal(sig, SIG_DFL);
#endif
            std::raise(sig);
            return 1;
        } else if (step == "exit") {
            return std::atoi(next().c_str());
        } else {
            std::fprintf(stderr, "fake_child: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
