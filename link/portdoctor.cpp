/*
 * Works out what keeps a COM port or a device from being used, and returns each cause as a finding
 * that says whether it blocks, with a shell command where one is offered. DiagnosePort() follows
 * the user's link or the built-in path, then either reports that no device is there or hands the
 * resolved file to DiagnoseDevice(). That checks access rights first, then the processes and locks
 * on the device, and for USB adapters brltty, ModemManager and the latency timer. Much of this is
 * read as text below the system's root folder, so a fake tree can take the machine's place. The
 * commands are only written into findings, not run.
 */
#include "link/portdoctor.h"

#include "link/portassignment.h"
#include "link/serialdevices.h"
#include "link/serialport.h"
#include "link/systemfiles.h"
#include "link/virtualport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kvl {
namespace {

namespace fs = std::filesystem;

// User and group ids are handled as unsigned from here on, as in groupOf() and userName(). A wider
// system type would be cut short without a word and could match the wrong entry.
static_assert(sizeof(uid_t) <= sizeof(unsigned) && sizeof(gid_t) <= sizeof(unsigned));

// A file that ReadRegularFile() returns nothing for counts as an empty one, so callers search it,
// find no match and need no error path of their own.
std::vector<std::string> lines(const fs::path &file)
{
    std::istringstream in(ReadRegularFile(file.string(), TableFileLimit).value_or(std::string()));
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

// Empty fields are kept, so that a field's index stays its place in the line. An empty line has no
// fields at all.
std::vector<std::string> fields(const std::string &line, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    // getline() reports no empty part after a final separator, so it is added here:
    // "dialout:x:20:" gives four fields, the last one empty, and not three.
    if (!line.empty() && line.back() == separator)
        parts.emplace_back();
    return parts;
}

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because std::tolower() is undefined for negative values,
    // which a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// So that a mend can be pasted as it is, whatever the path holds.
std::string shellWord(const std::string &word)
{
    // An empty word is not plain: unquoted it would vanish from the command line, while quoted it
    // stays an argument, ''.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._-+:@%=,").find(c) != std::string_view::npos;
    });
    if (plain)
        return word;
    // Within single quotes the shell takes everything literally but the quote itself. That one is
    // written as a closing quote, an escaped quote and an opening one, so that it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// One line of the group file. The members are those listed there, which need not include a user
// who has the group as the primary one, so inLogin() looks at the user's own gid as well.
struct GroupEntry
{
    std::string name;
    unsigned gid = 0;
    std::vector<std::string> members;
};

// The gid is compared as text, so a malformed number in the file cannot throw; it just never
// matches. The first matching line wins. A group that the file does not list gives nothing, and
// accessFinding() then shows the bare number.
std::optional<GroupEntry> groupOf(const std::string &root, unsigned gid)
{
    for (const std::string &line : lines(root + "/etc/group")) {
        const std::vector<std::string> parts = fields(line, ':');
        if (parts.size() < 3 || parts[2] != std::to_string(gid))
            continue;
        GroupEntry entry{parts[0], gid, {}};
        if (parts.size() > 3)
            entry.members = fields(parts[3], ',');
        return entry;
    }
    return std::nullopt;
}

// Like groupOf(), this matches the number as text in the third field. It always has something to
// show: a uid without an entry, say 1234, comes back as "uid 1234".
std::string userName(const std::string &root, unsigned uid)
{
    for (const std::string &line : lines(root + "/etc/passwd")) {
        const std::vector<std::string> parts = fields(line, ':');
        if (parts.size() >= 3 && parts[2] == std::to_string(uid))
            return parts[0];
    }
    return "uid " + std::to_string(uid);
}

std::string modeText(mode_t mode)
{
    std::ostringstream text;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // character device of mode 020660 is shown as 0660.
    text << '0' << std::oct << (mode & 07777);
    return text.str();
}

// A port is opened for reading and writing, so one of the two bits is not enough: with 0640 the
// group has read but no write, and the answer is false.
bool grants(mode_t mode, mode_t read, mode_t write)
{
    return (mode & read) && (mode & write);
}

// Tells the groups the login really has, not those the group file lists for the user. The two
// differ after a user was added to a group without a new login, and accessFinding() builds on that
// difference.
bool inLogin(const DoctorUser &user, unsigned gid)
{
    return user.gid == gid || std::find(user.loginGroups.begin(), user.loginGroups.end(), gid) !=
                                  user.loginGroups.end();
}

// Works out from the mode alone whether the user could open the device, for a user that is not the
// one this process runs as.
bool mayOpenByMode(const struct stat &status, const DoctorUser &user)
{
    if (user.uid == 0)
        return true;
    // The first class that fits decides, as in the system's own check, so the order of these tests
    // matters. With mode 0606 a member of the group is refused, although everyone else is let in.
    if (status.st_uid == user.uid)
        return grants(status.st_mode, S_IRUSR, S_IWUSR);
    if (inLogin(user, status.st_gid))
        return grants(status.st_mode, S_IRGRP, S_IWGRP);
    return grants(status.st_mode, S_IROTH, S_IWOTH);
}

std::optional<PortFinding> accessFinding(const std::string &device, const struct stat &status,
                                         const DoctorSystem &system)
{
    // For the process's own user the system itself is asked, which also takes access lists into
    // account that the mode does not show. AT_EACCESS makes it check the effective ids, the ones
    // that an open uses and that ThisSystem() records.
    const bool mayOpen = system.userIsThisProcess
                             ? ::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0
                             : mayOpenByMode(status, system.user);
    if (mayOpen)
        return std::nullopt;
    const DoctorUser &user = system.user;
    const std::optional<GroupEntry> group = groupOf(system.root, status.st_gid);
    // Joining the group is offered only where it would help: the group has a name, its mode bits
    // give both read and write, and the login lacks it. Group 0 is left out, so a device of root's
    // group ends at the mode finding below.
    if (group && status.st_gid != 0 && grants(status.st_mode, S_IRGRP, S_IWGRP) &&
        !inLogin(user, status.st_gid)) {
        // The group file already names the user but the login lacks the group, so a new login or
        // newgrp is enough. Otherwise the user has to be added first.
        const bool member = std::find(group->members.begin(), group->members.end(), user.name) !=
                            group->members.end();
        if (member)
            return PortFinding{FindingKind::GroupNeedsNewLogin, true,
                               user.name + " is in the group " + group->name + " that " + device +
                                   " belongs to, but this login began before: log in again, or "
                                   "start a shell in the group.",
                               "newgrp " + shellWord(group->name)};
        return PortFinding{
            FindingKind::NotInGroup, true,
            device + " belongs to the group " + group->name + " (mode " + modeText(status.st_mode) +
                "), which " + user.name + " is not in. Log in again after joining it.",
            "sudo usermod -aG " + shellWord(group->name) + " " + shellWord(user.name)};
    }
    const std::string groupName = group ? group->name : "gid " + std::to_string(status.st_gid);
    return PortFinding{FindingKind::ModeForbids, true,
                       "The mode of " + device + " (" + modeText(status.st_mode) + ", owner " +
                           userName(system.root, status.st_uid) + ", group " + groupName +
                           ") does not let " + user.name + " read and write it.",
                       "sudo chmod o+rw " + shellWord(device)};
}

// Picks the process folders out of /proc, where other entries have names such as "self" or
// "meminfo". An empty name is no number.
bool allDigits(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// A process as /proc showed it when the list was made. It may have ended since, so reading below
// its folder later can fail.
struct Process
{
    int pid;
    std::string comm;
    fs::path folder;
};

std::vector<Process> processes(const DoctorSystem &system)
{
    std::vector<Process> all;
    // With an error code the iterator does not throw when the folder cannot be opened, and the
    // list stays empty.
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(system.root + "/proc", error)) {
        const std::string name = entry.path().filename().string();
        // At most nine digits keep std::stoi() from throwing: 999999999 still fits an int of 32
        // bits, while ten digits may not.
        if (!allDigits(name) || name.size() > 9)
            continue;
        all.push_back({std::stoi(name), FirstLineOf(entry.path() / "comm"), entry.path()});
    }
    // A folder is listed in no promised order. Sorting by pid gives the findings about holders a
    // steady order.
    std::sort(all.begin(), all.end(),
              [](const Process &a, const Process &b) { return a.pid < b.pid; });
    return all;
}

// The links are read, never followed: one may lead to any device of the
// machine. A fake machine's lead into the fake tree, and only those are
// resolved.
bool leadsTo(const fs::path &target, const fs::path &device, const std::string &root)
{
    if (target == device)
        return true;
    // The slash after the root makes this a test for a whole folder name: with the root /tmp/fake,
    // a target in /tmp/fake2 is not resolved. With an empty root the plain comparison above is the
    // whole answer.
    if (root.empty() || target.string().rfind(root + "/", 0) != 0)
        return false;
    return ResolvedPath(target) == device;
}

// What one process does with the device, from weakest to strongest. A lock implies that the device
// is open.
enum class Hold { None, Open, Locked };

// The hold counts only when visible is true. A hold of None without it means that nothing could be
// seen, not that the process leaves the device alone.
struct Holding
{
    Hold hold = Hold::None;
    // Whether this user may see the process's descriptors at all.
    bool visible = false;
};

// Whether the process has the device open, and whether one of those open
// files holds the lock that flock() takes. The lock stays with the open file
// whoever took it (a shell's descriptor locked by a flock command that has
// ended since), so it is read from the file's own fdinfo, not from the pid
// that /proc/locks records.
Holding holdingOf(const Process &process, const fs::path &device, const std::string &root)
{
    std::error_code error;
    fs::directory_iterator fds(process.folder / "fd", error);
    // The descriptors of another user's process usually cannot be listed, and those of a process
    // that has just ended are gone. Both come back as not visible, and holderFindings() puts them
    // among the hidden ones.
    if (error)
        return {};
    Holding holding{Hold::None, true};
    for (const fs::directory_entry &fd : fds) {
        std::error_code unreadable;
        const fs::path target = fs::read_symlink(fd.path(), unreadable);
        // A descriptor may have been closed between listing the folder and reading its link. That
        // is no error, and the remaining ones still count.
        if (unreadable || !leadsTo(target, device, root))
            continue;
        // Only None is raised to Open: a process may have the device open more than once, and a
        // later descriptor without a lock must not undo Locked.
        if (holding.hold == Hold::None)
            holding.hold = Hold::Open;
        const fs::path info = process.folder / "fdinfo" / fd.path().filename();
        if (!HeldFlocks(ReadRegularFile(info.string(), TableFileLimit).value_or(std::string()))
                 .empty())
            holding.hold = Hold::Locked;
    }
    return holding;
}

// Gives an id the form it has in PRODUCT, where numbers are written without leading zeros: "0403"
// becomes "403". An id of zeros alone keeps one, "0".
std::string hexWithoutZeros(const std::string &id)
{
    const std::size_t first = id.find_first_not_of('0');
    return first == std::string::npos ? "0" : id.substr(first);
}

// A rule names the device as ENV{PRODUCT}=="403/6001/*", or by its
// attributes, ATTRS{idVendor}=="0403" and ATTRS{idProduct}=="6001".
bool claims(const std::vector<std::string> &rules, const std::string &vendor,
            const std::string &product)
{
    // The pattern is written in small letters because the rule is turned to small letters as well
    // before the search. The quote in front and the slash at the end bound both ids, so that
    // product 6001 does not match a rule for 60010.
    const std::string byProduct = "env{product}==\"" + hexWithoutZeros(lower(vendor)) + "/" +
                                  hexWithoutZeros(lower(product)) + "/";
    // Unlike PRODUCT, the attributes keep their leading zeros, so the ids go in as sysfs gives
    // them.
    const std::string byVendor = "attrs{idvendor}==\"" + lower(vendor) + "\"";
    const std::string byProductId = "attrs{idproduct}==\"" + lower(product) + "\"";
    for (const std::string &rule : rules) {
        // Blank lines and comments are passed over, so that a rule that was commented out does not
        // count as a claim.
        if (rule.find_first_not_of(" \t") == std::string::npos ||
            rule[rule.find_first_not_of(" \t")] == '#')
            continue;
        const std::string line = lower(rule);
        // The two attributes must stand in the same rule line. A vendor from one line and a
        // product from another would claim a device that no rule names.
        if (line.find(byProduct) != std::string::npos ||
            (line.find(byVendor) != std::string::npos &&
             line.find(byProductId) != std::string::npos))
            return true;
    }
    return false;
}

// brltty's rules as udev reads them: a file of the same name in /etc replaces
// the packaged one, and a link to /dev/null there masks it.
std::vector<fs::path> brlttyRules(const std::string &root)
{
    std::vector<fs::path> files;
    std::vector<std::string> names;
    for (const char *folder : {"/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        std::error_code error;
        for (const fs::directory_entry &entry : fs::directory_iterator(root + folder, error)) {
            const std::string name = entry.path().filename().string();
            // A name counts once, from the first folder that has it. Where /lib is a link to
            // /usr/lib, both folders show the same files, and each would be listed twice.
            if (name.find("brltty") == std::string::npos ||
                std::find(names.begin(), names.end(), name) != names.end())
                continue;
            names.push_back(name);
            const fs::path local = root + "/etc/udev/rules.d/" + name;
            std::error_code none;
            // The link is tested before exists(), which follows links: it would find /dev/null
            // there and take a mask for a file that replaces the packaged one.
            if (fs::is_symlink(local, none)) {
                if (fs::read_symlink(local, none) == "/dev/null")
                    continue;
            } else if (fs::exists(local, none)) {
                files.push_back(local);
                continue;
            }
            files.push_back(entry.path());
        }
    }
    // The order makes brlttyFinding() name the same file each time when more than one claims the
    // device.
    std::sort(files.begin(), files.end());
    return files;
}

// Reports the first rule file that claims the device at this sysfs folder, and gives at most one
// finding.
std::optional<PortFinding> brlttyFinding(const fs::path &usb, const std::string &root)
{
    const std::string vendor = FirstLineOf(usb / "idVendor");
    const std::string product = FirstLineOf(usb / "idProduct");
    // Without both ids there is nothing to compare. DiagnosePort() passes in every entry of the
    // USB bus, and interfaces, which are listed there too, have no ids of their own.
    if (vendor.empty() || product.empty())
        return std::nullopt;
    for (const fs::path &file : brlttyRules(root)) {
        if (!claims(lines(file), vendor, product))
            continue;
        std::string name = FirstLineOf(usb / "manufacturer");
        const std::string model = FirstLineOf(usb / "product");
        // The space goes in only between two names that are both there. If both are empty, the
        // finding leaves out the brackets as well.
        name += (name.empty() || model.empty() ? "" : " ") + model;
        return PortFinding{FindingKind::BrlttyClaims, true,
                           "brltty's udev rule " + file.string() + " claims USB devices " + vendor +
                               ":" + product + (name.empty() ? "" : " (" + name + ")") +
                               " for braille displays, which takes their serial port away.",
                           "sudo apt remove brltty"};
    }
    return std::nullopt;
}

// Tells whether udev has marked the device or its port as one that ModemManager is to leave alone.
// Without a device number the answer is no, and the warning stays.
bool udevIgnoresForModems(const fs::path &ttyFolder, const std::string &root)
{
    const std::string number = FirstLineOf(ttyFolder / "dev");
    if (number.empty())
        return false;
    // udev keeps its data on a character device under c and the device number: for 188:0, which
    // dev holds, the file is c188:0.
    for (const std::string &line : lines(root + "/run/udev/data/c" + number))
        if (line == "E:ID_MM_DEVICE_IGNORE=1" || line == "E:ID_MM_PORT_IGNORE=1")
            return true;
    return false;
}

// A pseudo-terminal has no lines that an open could raise; every other port
// does: on each open the driver raises DTR and RTS, which resets many a board,
// and the last close drops them. Its numbers are those of the Unix98 slaves,
// which no driver's device in sysfs has.
bool isPseudoTerminal(const struct stat &status)
{
    if (!S_ISCHR(status.st_mode) || !IsPseudoTerminalNumber(status.st_rdev))
        return false;
    const std::string registered = "/sys/dev/char/" + std::to_string(::major(status.st_rdev)) +
                                   ":" + std::to_string(::minor(status.st_rdev));
    struct stat ignored;
    // Only a plain "not there" proves that no driver registered the number. After any other
    // failure the port counts as a real one and is not opened, which is the careful answer, since
    // an open could reset a board.
    return ::lstat(registered.c_str(), &ignored) != 0 && errno == ENOENT;
}

// What is known about a holder having the port to itself. holderFindings() chooses its wording by
// this, and whether a holder blocks.
enum class Alone {
    No,
    Yes,
    // A port that is not asked, and whose holder may have it for itself alone.
    Unknown,
    // Root's open passes whatever a holder asked for.
    Passes,
};

// Whether the tty admits no open but its holder's (TIOCEXCL), which the system
// tells only through a descriptor: asked only of a pseudo-terminal, and the
// open is of the very file that was found to be one, not of what the path
// names by then.
Alone openForOneAlone(const fs::path &device, const DoctorSystem &system)
{
    // O_PATH gets hold of the file without opening the device, so the driver sees no open and no
    // line is raised. It is enough for fstat() and for the path under /proc/self/fd below.
    const int found = ::open(device.c_str(), O_PATH | O_CLOEXEC);
    if (found < 0)
        return Alone::Unknown;
    struct stat status;
    Alone alone = Alone::Unknown;
    if (::fstat(found, &status) != 0)
        alone = Alone::Unknown;
    else if (!S_ISCHR(status.st_mode))
        alone = Alone::No;
    else if (isPseudoTerminal(status)) {
        // Opening this path reaches the file that found already refers to, even if the name leads
        // to another device by now.
        const std::string same = "/proc/self/fd/" + std::to_string(found);
        // O_NOCTTY keeps the terminal from becoming this process's controlling one, and O_NONBLOCK
        // keeps the open from waiting.
        const int fd = ::open(same.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        int exclusive = 0;
        // A tty in exclusive mode refuses the open with EBUSY. A privileged open gets through
        // regardless, so the mark is then read with TIOCGEXCL. If neither gives an answer, it
        // stays Unknown.
        if (fd < 0 && errno == EBUSY)
            alone = Alone::Yes;
        else if (fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0)
            alone = exclusive ? Alone::Yes : Alone::No;
        if (fd >= 0)
            ::close(fd);
    }
    ::close(found);
    // For root both Yes and Unknown turn into Passes, since neither would stop its open. A No
    // stays, as it lets the finding say more.
    return alone != Alone::No && system.user.uid == 0 ? Alone::Passes : alone;
}

std::string pidText(int pid)
{
    return "pid " + std::to_string(pid);
}

std::string named(const Process &process)
{
    return process.comm + " (" + pidText(process.pid) + ")";
}

// The programs that have the device open, or locked. One stands in the way
// only where this program's open would fail: it holds the lock that the open
// takes, or opened the port for itself alone (which root's open passes). Any
// other holder, the virtual terminal on its own port or a test's harness,
// leaves a download working. A port is opened to ask only where no lock
// stands in the way already.
std::vector<PortFinding> holderFindings(const fs::path &device, const struct stat &status,
                                        const std::vector<Process> &all, const DoctorSystem &system)
{
    // The virtual terminal on the first COM number whose device resolves to this one. It is
    // matched by pid below, and only if that process really has the device open.
    std::optional<VirtualTerminalLink> terminal;
    for (int com = FirstComNumber; com <= LastComNumber && !terminal; ++com)
        if (std::optional<VirtualTerminalLink> on = VirtualTerminalOn(com);
            on && ResolvedPath(on->device) == device)
            terminal = on;

    const Process *terminalHolder = nullptr;
    std::vector<const Process *> lockers;
    std::vector<const Process *> others;
    std::vector<const Process *> hidden;
    bool ownLock = false;
    for (const Process &process : all) {
        const Holding holding = holdingOf(process, device, system.root);
        // The own process is sorted out first, whatever it holds, so that it is not reported as a
        // stranger in the way. Its lock is remembered, as it explains an entry in the list of
        // locks that would otherwise be put down to someone unseen.
        if (process.pid == system.ownPid)
            ownLock = holding.hold == Hold::Locked;
        else if (!holding.visible)
            hidden.push_back(&process);
        else if (terminal && terminal->pid == process.pid && holding.hold != Hold::None)
            terminalHolder = &process;
        else if (holding.hold == Hold::Locked)
            lockers.push_back(&process);
        else if (holding.hold == Hold::Open)
            others.push_back(&process);
    }
    // The holders of the locks that no descriptor in sight holds. A system
    // without file locks has no list of them.
    const std::string locksFile = system.root + "/proc/locks";
    struct stat listed;
    // Three cases must stay apart: no such file means no locks and gives an empty text, a readable
    // file gives its content, and a file that cannot be read leaves locks without a value, which
    // is reported at the end.
    const bool noLocks = ::lstat(locksFile.c_str(), &listed) != 0 && errno == ENOENT;
    const std::optional<std::string> locks =
        noLocks ? std::string() : ReadRegularFile(locksFile, TableFileLimit);
    std::vector<int> unseen;
    // The list is consulted only when no lock was found on a descriptor in sight. It names the
    // locked file by device and inode, so it also covers processes that stay hidden.
    if (lockers.empty() && !ownLock && locks)
        unseen = FlockHolders(*locks, status.st_dev, status.st_ino);
    const bool lockKnown = !lockers.empty() || ownLock || !unseen.empty();
    // The port is asked only if someone in sight has it open and no lock is known. Otherwise
    // Unknown stands, and no branch below takes the port to be held exclusively.
    const Alone alone = !lockKnown && (terminalHolder || !others.empty())
                            ? openForOneAlone(device, system)
                            : Alone::Unknown;

    const std::string path = device.string();
    std::vector<PortFinding> findings;
    if (terminalHolder)
        findings.push_back({FindingKind::HeldOpen,
                            false,
                            "The virtual terminal on COM" + std::to_string(terminal->comNumber) +
                                " (" + terminalHolder->comm + ", " + pidText(terminalHolder->pid) +
                                ") has " + path +
                                " open: it is the far end that a download reaches.",
                            {}});
    for (const Process *locker : lockers)
        findings.push_back({FindingKind::HeldOpen, true,
                            named(*locker) + " has " + path +
                                " open and locked: no other program may open it until " +
                                locker->comm + " ends.",
                            "kill " + std::to_string(locker->pid)});
    // The system keeps one mark for the tty, not one per holder: only a lone
    // holder can be named as the one that set it. The virtual terminal never does.
    if (alone == Alone::Yes && others.size() == 1) {
        findings.push_back({FindingKind::HeldOpen, true,
                            named(*others.front()) + " has " + path +
                                " open for itself alone: no other program may open it until " +
                                others.front()->comm + " closes it.",
                            "kill " + std::to_string(others.front()->pid)});
        // The holders are named in the finding above. Left in the list, they would be reported
        // again below as harmless.
        others.clear();
    } else if (alone == Alone::Yes) {
        std::string which;
        // Three holders are joined as "a, b or c", two as "a or b". If there is none, only the
        // virtual terminal was in sight, and the finding speaks of a program that may not be seen.
        for (std::size_t i = 0; i < others.size(); ++i)
            which += (i == 0 ? "" : i + 1 == others.size() ? " or " : ", ") + named(*others[i]);
        findings.push_back(
            {FindingKind::HeldOpen,
             true,
             path + " is open for one program alone, " +
                 (others.empty() ? "which " + system.user.name + " may not see" : which) +
                 ": no other program may open it until that one closes it.",
             {}});
        others.clear();
    }
    // A download is promised only if no lock is known and the list of locks could be read or does
    // not exist. Otherwise the text for the other holders says just that they have no lock.
    const bool downloadWorks = !lockKnown && locks;
    for (const Process *holder : others) {
        std::string text = named(*holder) + " has " + path + " open too, ";
        const std::string goesOut =
            ": a download works, and what " + holder->comm + " writes goes out with it";
        if (!downloadWorks)
            text += "without a lock.";
        else if (alone == Alone::No)
            text += "but neither locked nor for itself alone" + goesOut + ".";
        else if (alone == Alone::Passes)
            text += "without a lock" + goesOut + ".";
        else
            text += "without a lock" + goesOut + "; but if " + holder->comm +
                    " took the port for itself alone, a download is refused until " + holder->comm +
                    " closes it.";
        findings.push_back({FindingKind::HeldOpen, false, text, {}});
    }
    // A lock's pid is whoever took it, which may be gone or be another
    // program by now: only a running process whose descriptors are hidden is
    // named, and none is offered to be killed.
    bool anonymous = false;
    for (const int pid : unseen) {
        const auto process = std::find_if(hidden.begin(), hidden.end(),
                                          [pid](const Process *p) { return p->pid == pid; });
        // A pid of 0 or below stands for no process that could be named here. A pid that belongs
        // to a visible process is not named either, as none of the descriptors seen there holds
        // the lock.
        if (pid > 0 && process != hidden.end()) {
            const PortFinding finding{
                FindingKind::HeldOpen,
                true,
                named(**process) + " took a lock on " + path + " and may hold it still (" +
                    system.user.name +
                    " may not see its descriptors): no other program may open it until the "
                    "lock's holder ends.",
                {}};
            // The same process can be listed for more than one lock on the device, which would
            // give the same sentence twice.
            if (std::find(findings.begin(), findings.end(), finding) == findings.end())
                findings.push_back(finding);
        } else if (!anonymous) {
            // However many holders cannot be named, one finding is enough, as each would read the
            // same.
            anonymous = true;
            findings.push_back({FindingKind::HeldOpen,
                                true,
                                "A program that " + system.user.name + " may not see has " + path +
                                    " locked: no other program may open it until that program "
                                    "ends.",
                                {}});
        }
    }
    // No lock was found, but the list could not be read either, so this is a doubt and does not
    // block. A lock in sight makes the question idle.
    if (!locks && lockers.empty() && !ownLock)
        findings.push_back({FindingKind::HeldOpen,
                            false,
                            "Whether a program that " + system.user.name + " may not see has " +
                                path + " locked cannot be told: " + locksFile +
                                " cannot be read whole.",
                            {}});
    return findings;
}

// The first serial device that no COM number leads to yet, so that the offered link does not give
// one device two numbers. If there is none, the result is empty and DiagnosePort() offers no
// command.
std::string freeLinkTarget(const std::string &root)
{
    for (const SerialDevice &device : FindSerialDevices(root))
        if (ComNumbersOf(device, root).empty())
            return device.linkTarget();
    return {};
}

} // namespace

// Describes the running process and its user. With a root given, files are looked up below it,
// while the user and the groups are still the real ones.
DoctorSystem ThisSystem(const std::string &root)
{
    DoctorSystem system;
    system.root = root;
    system.user.uid = ::geteuid();
    system.user.gid = ::getegid();
    const passwd *entry = ::getpwuid(::geteuid());
    // getpwuid() returns a pointer to storage that a later call may overwrite, so the name is
    // copied at once. A uid without an entry gets its number as a name.
    system.user.name = entry ? entry->pw_name : "uid " + std::to_string(system.user.uid);
    const int count = ::getgroups(0, nullptr);
    // The first call only counts the groups. If it fails with -1, the size must not be taken from
    // that, as it would turn into a huge unsigned number. If the second call fails, the loop does
    // not run.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    for (int i = 0; i < got; ++i)
        system.user.loginGroups.push_back(groups[static_cast<std::size_t>(i)]);
    system.ownPid = static_cast<int>(::getpid());
    // Makes accessFinding() ask the system instead of working from the mode.
    system.userIsThisProcess = true;
    return system;
}

std::string PortReach(int comNumber, const DoctorSystem &system)
{
    const std::string reach = ComPortReach(comNumber, FindSerialDevices(system.root), system.root);
    // Only the first line is kept. Without a line break find() gives npos, and substr() then
    // returns the whole text.
    return reach.substr(0, reach.find('\n'));
}

std::vector<PortFinding> DiagnosePort(int comNumber, const DoctorSystem &system)
{
    const std::string com = "COM" + std::to_string(comNumber);
    const std::string linkPath = ComLinkPath(comNumber);
    const ComLink link = ReadComLink(comNumber);
    // Something exists under the name but leads nowhere, so it is a file or a folder. The command
    // is a plain rm, which does not delete a folder.
    if (link.exists && link.target.empty())
        return {{FindingKind::NotALink, true,
                 linkPath + " is not a link, so " + com + " reaches no device.",
                 "rm " + shellWord(linkPath)}};

    // The user's link goes before the built-in port. Only the built-in path gets the root in
    // front.
    const std::string path = link.exists ? linkPath : system.root + BuiltInPortPath(comNumber);
    const std::optional<fs::path> file = ResolvedPath(path);
    const std::vector<SerialDevice> devices = FindSerialDevices(system.root);
    // The file of a built-in port can exist with no hardware behind it, so it must be among the
    // devices found. Paths are compared resolved, since one device may have several names.
    const bool listed = file && std::any_of(devices.begin(), devices.end(), [&](const auto &d) {
                            return ResolvedPath(d.path) == file;
                        });
    // For a link it is enough that its target exists, so it may also lead to a device that is not
    // in the list, such as a pseudo-terminal.
    if (listed || (file && link.exists))
        return DiagnoseDevice(file->string(), system);

    std::vector<PortFinding> findings;
    std::string text;
    if (link.exists)
        text = com + " leads to " + link.target + ", which is not there.";
    else
        text = com + " has no link in " + CommPortsFolder() + ", and " + path +
               (file ? " has no hardware behind it." : " is not there.");
    const std::string target = freeLinkTarget(system.root);
    // The ports folder may not exist yet, so it is made first. In ln, -f replaces a dead link, and
    // -n keeps a link to a folder from being followed. Without a free device the command stays
    // empty.
    findings.push_back({FindingKind::NoDevice, true, text,
                        target.empty()
                            ? std::string()
                            : "mkdir -p " + shellWord(fs::path(linkPath).parent_path()) +
                                  " && ln -sfn " + shellWord(target) + " " + shellWord(linkPath)});
    // A USB adapter that brltty took has no port left to lead to.
    std::error_code error;
    // There is no port to start from, so each USB device is checked. Two adapters of the same make
    // give equal findings, and only the first is kept.
    for (const fs::directory_entry &usb :
         fs::directory_iterator(system.root + "/sys/bus/usb/devices", error))
        if (auto claim = brlttyFinding(usb.path(), system.root);
            claim && std::find(findings.begin(), findings.end(), *claim) == findings.end())
            findings.push_back(*claim);
    return findings;
}

// Findings come in a fixed order: access, holders, then what concerns USB adapters. None of them
// ends the search early, as a port can have several troubles at once.
std::vector<PortFinding> DiagnoseDevice(const std::string &path, const DoctorSystem &system)
{
    const std::optional<fs::path> file = ResolvedPath(path);
    struct stat status;
    if (!file || ::stat(file->c_str(), &status) != 0)
        return {{FindingKind::NoDevice, true, path + " is not there.", {}}};
    const std::string device = file->string();
    std::vector<PortFinding> findings;
    if (auto access = accessFinding(device, status, system))
        findings.push_back(*access);

    // The list is made once and serves both the search for holders and the one for ModemManager,
    // so both see the same processes.
    const std::vector<Process> all = processes(system);
    for (PortFinding &holder : holderFindings(*file, status, all, system))
        findings.push_back(std::move(holder));

    const std::string name = file->filename().string();
    const fs::path ttyFolder = system.root + "/sys/class/tty/" + name;
    const std::optional<fs::path> deviceFolder = ResolvedPath(ttyFolder / "device");
    const std::optional<fs::path> usb =
        deviceFolder ? UsbDeviceFolder(*deviceFolder) : std::nullopt;
    // What follows applies to USB adapters only. A built-in port or a pseudo-terminal has no USB
    // folder and is done here.
    if (!usb)
        return findings;
    if (auto claim = brlttyFinding(*usb, system.root))
        findings.push_back(*claim);

    // The system cuts the names in comm to 15 characters. This one has 12, so it can be compared
    // whole.
    const bool modemManager = std::any_of(all.begin(), all.end(), [](const Process &process) {
        return process.comm == "ModemManager";
    });
    if (modemManager && !udevIgnoresForModems(ttyFolder, system.root))
        findings.push_back({FindingKind::ModemManagerProbes, false,
                            "ModemManager runs and may probe " + device +
                                " with AT commands, which the terminal would show.",
                            "sudo systemctl disable --now ModemManager"});

    const std::string latency = FirstLineOf(*deviceFolder / "latency_timer");
    // Only some drivers offer this timer. The finding is advice and does not block, and it is
    // given whatever the value is.
    if (!latency.empty()) {
        const std::string timer = ttyFolder.string() + "/device/latency_timer";
        findings.push_back({FindingKind::LatencyTimer, false,
                            "The adapter of " + device + " passes on what it receives every " +
                                latency + " ms (its latency timer; FTDI's default is 16).",
                            "echo 1 | sudo tee " + shellWord(timer)});
    }
    return findings;
}

// False for an empty list: a port without findings has nothing in the way.
bool AnyBlocks(const std::vector<PortFinding> &findings)
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const PortFinding &finding) { return finding.blocks; });
}

} // namespace kvl
