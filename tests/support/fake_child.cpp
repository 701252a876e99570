// A stand-in for ffmpeg and ffprobe, for the faults the real tools cannot be made to show.
//
// Its steps come from a file beside it named like the executable with the extension ".steps"
// ("ffmpeg.exe" reads "ffmpeg.steps"), one token a line, when that file exists; the program's
// own arguments are then left alone, as a real ffmpeg would be given them. Without such a file
// the arguments are the steps. A copy under another name with its own steps file stands in for
// a program on every platform, where a shell script would only do on POSIX.
//
// Steps run in order:
//   say TEXT          write TEXT and a line feed
//   hex BYTES         write raw bytes given in hex, then flush
//   cat PATH          write the bytes of a file
//   pause MS          sleep
//   burst N           write N numbered lines as fast as possible
//   rate N SECONDS    write N lines a second for SECONDS
//   pidfile PATH      write this process's id to PATH
//   stamp PATH        write the steady clock's reading in nanoseconds to PATH
//   args PATH         write the program's arguments to PATH, one a line
//   file PATH TEXT    write TEXT into the file PATH, as ffmpeg writes its output
//   longline N        write N bytes of one line without a line feed
//   console PATH      write to PATH how this process's console is had: "own" when no other
//                     process is attached to it, "shared" when its parent's is inherited,
//                     "none" without one; "posix" off Windows
//   cwd               write the working directory
//   swap-cwd NAME TARGET  rename the working folder to NAME beside it, and put a symbolic link
//                     to TARGET where it was (POSIX)
//   move-parent PATH  rename the working folder's parent to PATH
//   fifo NAME         make a FIFO called NAME (POSIX)
//   chmod-parent MODE set the working folder's parent's mode, in octal (POSIX)
//   system COMMAND    run COMMAND with the system's shell
//   stdin             write "stdin-eof" when standard input is at its end at once
//   ignore-term       ignore SIGTERM from now on
//   signals PATH      from now on end at SIGINT, SIGTERM or SIGHUP, after writing its number
//                     and a line feed to PATH, as ffmpeg ends at each (POSIX)
//   sleep             sleep until killed
//   raise SIG         end by the given signal
//   exit N            exit with status N
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "slicing/files/windows_api.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#define getpid _getpid
#else
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

void write_bytes(const std::string &s)
{
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

#ifdef _WIN32
std::string to_utf8(const wchar_t *w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring to_wide(const std::string &s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}
#endif

// Paths are UTF-8 everywhere; the narrow C calls on Windows would read them in the ANSI code
// page and miss every name outside it.
FILE *open_file(const std::string &path, const char *mode)
{
#ifdef _WIN32
    return _wfopen(to_wide(path).c_str(), to_wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

// The arguments as UTF-8, whatever the system's code page.
std::vector<std::string> arguments(int argc, char **argv)
{
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int n = 0;
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    for (int i = 1; i < n; ++i)
        args.push_back(to_utf8(w[i]));
    LocalFree(w);
#else
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
#endif
    return args;
}

// This executable's own path: the copy that was started, not the file it was copied from.
std::string own_path(const char *argv0)
{
#ifdef _WIN32
    (void)argv0;
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    buf.resize(n);
    return to_utf8(buf.c_str());
#else
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        return std::string(buf, size_t(n));
    return argv0 ? argv0 : "";
#endif
}

std::string steps_file_for(std::string exe)
{
    if (exe.size() > 4) {
        std::string tail = exe.substr(exe.size() - 4);
        for (char &c : tail)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".exe")
            exe.resize(exe.size() - 4);
    }
    return exe + ".steps";
}

bool read_lines(const std::string &path, std::vector<std::string> &lines)
{
    FILE *f = open_file(path, "rb");
    if (!f)
        return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return true;
}

std::string console_kind()
{
#ifdef _WIN32
    DWORD pids[16];
    const DWORD n = GetConsoleProcessList(pids, 16);
    return n == 0 ? "none" : n == 1 ? "own" : "shared";
#else
    return "posix";
#endif
}

std::string working_directory()
{
#ifdef _WIN32
    wchar_t buf[32768];
    return _wgetcwd(buf, 32768) ? to_utf8(buf) : "?";
#else
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "?";
#endif
}

std::string parent_of(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool rename_path(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    return MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

#ifndef _WIN32
int signal_record = -1;

void record_and_end(int sig)
{
    // Only calls that are safe in a signal handler.
    char text[4];
    size_t n = 0;
    if (sig >= 10)
        text[n++] = char('0' + sig / 10);
    text[n++] = char('0' + sig % 10);
    text[n++] = '\n';
    [[maybe_unused]] const auto written = ::write(signal_record, text, n);
    ::_exit(0);
}
#endif

void write_text_file(const std::string &path, const std::string &text)
{
    if (FILE *f = open_file(path, "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    // Bytes go out as given: text mode would turn every line feed into CR LF, and the tests
    // that split lines at odd places would see lines that were never written.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::vector<std::string> args = arguments(argc, argv);
    std::vector<std::string> steps;
    if (!read_lines(steps_file_for(own_path(argc > 0 ? argv[0] : nullptr)), steps))
        steps = args;

    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string &step = steps[i];
        const auto next = [&]() -> std::string { return i + 1 < steps.size() ? steps[++i] : ""; };
        if (step == "say") {
            write_bytes(next() + "\n");
        } else if (step == "hex") {
            const std::string hex = next();
            std::string bytes;
            for (size_t k = 0; k + 1 < hex.size(); k += 2)
                bytes.push_back(char(std::strtol(hex.substr(k, 2).c_str(), nullptr, 16)));
            write_bytes(bytes);
        } else if (step == "cat") {
            if (FILE *f = open_file(next(), "rb")) {
                char buf[65536];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                    std::fwrite(buf, 1, n, stdout);
                std::fclose(f);
                std::fflush(stdout);
            }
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
            write_text_file(next(), std::to_string(long(getpid())) + "\n");
        } else if (step == "stamp") {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            write_text_file(
                next(),
                std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())
                    + "\n");
        } else if (step == "file") {
            const std::string path = next();
            write_text_file(path, next());
        } else if (step == "longline") {
            // N bytes of one line without a line feed, written in large pieces.
            long long left = std::atoll(next().c_str());
            const std::string piece(1 << 20, 'x');
            while (left > 0) {
                const size_t n = size_t(std::min<long long>(left, (long long)piece.size()));
                std::fwrite(piece.data(), 1, n, stdout);
                left -= (long long)n;
            }
            std::fflush(stdout);
        } else if (step == "args") {
            std::string text;
            for (const std::string &a : args)
                text += a + "\n";
            write_text_file(next(), text);
        } else if (step == "console") {
            write_text_file(next(), console_kind() + "\n");
        } else if (step == "cwd") {
            write_bytes(working_directory() + "\n");
        } else if (step == "swap-cwd") {
            const std::string here = working_directory();
            const std::string name = next();
            const std::string target = next();
            const std::string moved = parent_of(here) + "/" + name;
#ifdef _WIN32
            (void)target;
            if (!rename_path(here, moved))
                write_bytes("swap-cwd: refused\n");
#else
            if (!rename_path(here, moved) || ::symlink(target.c_str(), here.c_str()) != 0)
                write_bytes("swap-cwd: refused\n");
#endif
        } else if (step == "move-parent") {
            if (!rename_path(parent_of(working_directory()), next()))
                write_bytes("move-parent: refused\n");
        } else if (step == "fifo") {
#ifndef _WIN32
            ::mkfifo(next().c_str(), 0600);
#else
            next();
#endif
        } else if (step == "chmod-parent") {
            const std::string mode = next();
#ifndef _WIN32
            ::chmod(parent_of(working_directory()).c_str(),
                    mode_t(std::strtol(mode.c_str(), nullptr, 8)));
#endif
        } else if (step == "system") {
            const std::string command = next();
            if (std::system(command.c_str()) != 0)
                write_bytes("system: failed\n");
        } else if (step == "stdin") {
            char c;
            if (std::fread(&c, 1, 1, stdin) == 0 && std::feof(stdin))
                write_bytes("stdin-eof\n");
        } else if (step == "ignore-term") {
#ifndef _WIN32
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (step == "signals") {
            const std::string path = next();
#ifndef _WIN32
            signal_record = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                std::signal(sig, record_and_end);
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
