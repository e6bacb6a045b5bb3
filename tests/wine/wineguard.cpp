// kvl-wine-guard: runs a Windows test program under Wine where Wine cannot
// reach the machine's serial devices. Wine maps COM1 to /dev/ttyS0 (and
// COMn to the other ttyS, ttyUSB and ttyACM devices) at every start and opens
// them to look, and /dev/ttyS0 may be the machine's console. So, before Wine
// starts, in a private mount namespace every such device is covered with
// /dev/null, or /dev/ttyS0 with a pseudo-terminal whose bytes are kept, and
// each is checked to be what was put there. Without that namespace the
// program refuses to run. Wine gets a fresh prefix in a temporary folder,
// removed afterwards.
//
// A Linux program, built with the host's compiler in the cross build:
//
//   kvl-wine-guard --wine=WINE [--com1=CAPTURE] [--small-disk] [--native] PROGRAM [ARGS...]
//
// --com1     COM1 (/dev/ttyS0) is a pseudo-terminal at 38400 bit/s with 2 stop
//            bits; what the program writes to it is saved in CAPTURE, and its
//            line settings at the end in CAPTURE.line, and the seconds the
//            program ran in CAPTURE.seconds. (A pseudo-terminal
//            keeps neither fewer data bits nor parity, so those go unchecked.)
// --held     the line behind COM1 is held: output is stopped by XOFF, as a
//            terminal holds it whose buffer is full.
// --small-disk  a 64 KiB file system of its own, named in KVL_SMALL_DISK.
// --native   runs PROGRAM itself in the same setting, without Wine: for the
//            Linux program whose bytes the Windows one must match.
//
// Exits with the program's status; 77 (a skipped test) when WINE is missing;
// 125 when the guard could not be set up.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int SkipStatus = 77;
constexpr int SetupFailed = 125;

[[noreturn]] void refuse(const std::string &why)
{
    std::fprintf(stderr, "kvl-wine-guard: refusing to run: %s\n", why.c_str());
    std::exit(SetupFailed);
}

std::string failure(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

struct Options
{
    std::string wine;
    std::string capture;
    bool held = false;
    bool smallDisk = false;
    bool native = false;
    std::vector<std::string> command;
};

Options parse(int argc, char *argv[])
{
    Options options;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--wine=", 0) == 0)
            options.wine = argument.substr(7);
        else if (argument.rfind("--com1=", 0) == 0)
            options.capture = argument.substr(7);
        else if (argument == "--held")
            options.held = true;
        else if (argument == "--small-disk")
            options.smallDisk = true;
        else if (argument == "--native")
            options.native = true;
        else
            refuse("unknown option " + argument);
    }
    options.command.assign(argv + i, argv + argc);
    if (options.command.empty())
        refuse("no program given");
    return options;
}

// The devices through which Wine reaches serial ports.
std::vector<std::string> serialDevices()
{
    static const std::regex serial("tty(S|USB|ACM)[0-9]+");
    std::vector<std::string> devices;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator("/dev", error))
        if (std::regex_match(entry.path().filename().string(), serial))
            devices.push_back(entry.path().string());
    if (error)
        refuse("cannot list /dev: " + error.message());
    std::sort(devices.begin(), devices.end());
    return devices;
}

dev_t deviceNumber(const std::string &path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        refuse(failure("cannot look at " + path));
    if (!S_ISCHR(status.st_mode))
        refuse(path + " is not a character device");
    return status.st_rdev;
}

struct Pty
{
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

Pty openPty()
{
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0)
        refuse(failure("cannot open a pseudo-terminal"));
    pty.slavePath = ::ptsname(pty.master);
    // Held open so that the master never reads a hang-up between two openers.
    pty.slave = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.slave < 0)
        refuse(failure("cannot open " + pty.slavePath));
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    // A speed and a frame that the program must change.
    termios line = {};
    if (::tcgetattr(pty.slave, &line) != 0)
        refuse(failure("cannot read the line settings of " + pty.slavePath));
    ::cfsetispeed(&line, B38400);
    ::cfsetospeed(&line, B38400);
    line.c_cflag |= CSTOPB;
    if (::tcsetattr(pty.slave, TCSANOW, &line) != 0)
        refuse(failure("cannot set the line of " + pty.slavePath));
    return pty;
}

bool holdLine(const Pty &pty)
{
    termios line = {};
    if (pty.slave < 0 || ::tcgetattr(pty.slave, &line) != 0)
        return false;
    line.c_iflag |= IXON;
    const char stop = 0x13;
    return ::tcsetattr(pty.slave, TCSANOW, &line) == 0 && ::write(pty.master, &stop, 1) == 1;
}

std::string describeLine(int slave)
{
    termios line = {};
    if (::tcgetattr(slave, &line) != 0)
        return failure("no line settings");
    const speed_t speed = ::cfgetospeed(&line);
    const char *bitRate = speed == B9600   ? "9600"
                          : speed == B4800 ? "4800"
                          : speed == B2400 ? "2400"
                          : speed == B1200 ? "1200"
                                           : "another speed";
    const tcflag_t size = line.c_cflag & CSIZE;
    const int bits = size == CS8 ? 8 : size == CS7 ? 7 : size == CS6 ? 6 : 5;
    const char *parity = !(line.c_cflag & PARENB) ? "no" : (line.c_cflag & PARODD) ? "odd" : "even";
    return std::string(bitRate) + " bit/s, " + std::to_string(bits) + " data bits, " + parity +
           " parity, " + ((line.c_cflag & CSTOPB) ? "2 stop bits" : "1 stop bit") + "\n";
}

void bindOver(const std::string &source, const std::string &target)
{
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        refuse(failure("cannot bind " + source + " over " + target));
}

// Everything Wine could take for a serial port, covered and checked.
void coverSerialDevices(const Pty *pty)
{
    if (::unshare(CLONE_NEWNS) != 0)
        refuse(failure("cannot make a private mount namespace (root is needed)"));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        refuse(failure("cannot make the mounts private"));

    const std::vector<std::string> devices = serialDevices();
    const std::string first = "/dev/ttyS0";
    const bool firstExists = std::find(devices.begin(), devices.end(), first) != devices.end();
    if (pty && !firstExists)
        refuse("this machine has no " + first + " to put the pseudo-terminal over as COM1");
    for (const std::string &device : devices)
        bindOver(pty && device == first ? pty->slavePath : "/dev/null", device);

    const dev_t null = deviceNumber("/dev/null");
    for (const std::string &device : serialDevices()) {
        const dev_t expected = pty && device == first ? deviceNumber(pty->slavePath) : null;
        if (deviceNumber(device) != expected)
            refuse(device + " is still not what was put over it");
    }
    std::fprintf(stderr, "kvl-wine-guard: %zu serial devices covered%s\n", devices.size(),
                 pty ? (", " + first + " is " + pty->slavePath).c_str() : "");
}

void drain(int master, std::string &captured)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            captured.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

volatile std::sig_atomic_t stopSignal = 0;

void onStop(int signal)
{
    stopSignal = signal;
}

// Runs the command, reading the pseudo-terminal meanwhile so that a long
// download never fills it; the exit status in the shell's way.
int run(const std::vector<std::string> &command, const Pty *pty, std::string &captured)
{
    std::vector<char *> arguments;
    for (const std::string &argument : command)
        arguments.push_back(const_cast<char *>(argument.c_str()));
    arguments.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        refuse(failure("cannot start " + command[0]));
    if (child == 0) {
        ::setpgid(0, 0);
        ::execvp(arguments[0], arguments.data());
        std::fprintf(stderr, "kvl-wine-guard: cannot run %s: %s\n", arguments[0],
                     std::strerror(errno));
        ::_exit(127);
    }
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    int status = 0;
    for (;;) {
        if (stopSignal)
            ::kill(-child, SIGKILL);
        if (pty) {
            pollfd ready{pty->master, POLLIN, 0};
            ::poll(&ready, 1, 50);
            drain(pty->master, captured);
        } else {
            ::usleep(50000);
        }
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
    }
    if (pty)
        drain(pty->master, captured);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stopWineServer(const std::string &wine)
{
    const fs::path beside = fs::path(wine).parent_path() / "wineserver";
    const std::string server = fs::exists(beside) ? beside.string() : "wineserver";
    std::string captured;
    run({server, "-k"}, nullptr, captured);
}

std::string windowsPath(const std::string &path)
{
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options = parse(argc, argv);
    if (!options.native && (options.wine.empty() || ::access(options.wine.c_str(), X_OK) != 0)) {
        std::printf("SKIP: Wine was not found when this build was configured (%s); install "
                    "wine64 to run the Windows tests\n",
                    options.wine.empty() ? "none" : options.wine.c_str());
        return SkipStatus;
    }

    Pty pty;
    if (!options.capture.empty())
        pty = openPty();
    if (options.held && !holdLine(pty))
        refuse(failure("cannot hold the line of COM1"));
    coverSerialDevices(options.capture.empty() ? nullptr : &pty);

    char pattern[] = "/tmp/kvl-wine.XXXXXX";
    if (!::mkdtemp(pattern))
        refuse(failure("cannot make a temporary folder"));
    const std::string work = pattern;
    fs::create_directory(work + "/config");
    // The Linux program's COM1 is then /dev/ttyS0, not a link of the user's.
    ::setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
    if (options.smallDisk) {
        const std::string disk = work + "/disk";
        fs::create_directory(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            refuse(failure("cannot mount a small file system"));
        ::setenv("KVL_SMALL_DISK", (options.native ? disk : windowsPath(disk)).c_str(), 1);
    }

    std::vector<std::string> command = options.command;
    if (!options.native) {
        ::setenv("WINEPREFIX", (work + "/prefix").c_str(), 1);
        // Where the Wine server keeps its socket, gone with the rest.
        fs::create_directory(work + "/tmp");
        ::setenv("TMPDIR", (work + "/tmp").c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 0);
        // No prompts for the .NET and HTML runtimes, no window.
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 0);
        // Wine reads Unix file names in the locale's encoding.
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        command.insert(command.begin(), options.wine);
    }

    std::string captured;
    if (!options.native) {
        // Wine makes its prefix before the program's time is taken.
        const int booted = run({options.wine, "wineboot"}, nullptr, captured);
        if (booted != 0)
            refuse("Wine could not make its prefix: wineboot exited with " +
                   std::to_string(booted));
    }
    const auto started = std::chrono::steady_clock::now();
    const int status = run(command, options.capture.empty() ? nullptr : &pty, captured);
    const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
    if (!options.native)
        stopWineServer(options.wine);
    if (options.smallDisk)
        ::umount2((work + "/disk").c_str(), MNT_DETACH);
    std::error_code error;
    fs::remove_all(work, error);

    if (!options.capture.empty()) {
        std::ofstream out(options.capture, std::ios::binary | std::ios::trunc);
        out.write(captured.data(), static_cast<std::streamsize>(captured.size()));
        std::ofstream line(options.capture + ".line", std::ios::trunc);
        line << describeLine(pty.slave);
        std::ofstream seconds(options.capture + ".seconds", std::ios::trunc);
        seconds << ran.count() << '\n';
        if (!out.flush() || !line.flush() || !seconds.flush())
            refuse(failure("cannot write " + options.capture));
    }
    return stopSignal ? 128 + stopSignal : status;
}
