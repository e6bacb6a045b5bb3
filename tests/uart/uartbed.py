#!/usr/bin/env python3
"""Boots a QEMU guest whose ttyS1 is QEMU's 16550 under the kernel's own 8250
driver, runs the static kvlctl there (tests/uart/guest-init.sh) and plays the
far end of that line, the terminal, over a socket chardev: it reads what
arrives, holds the line with XOFF and frees it with XON. Each row of the
chosen table is checked and reported on its own line.

The guest's serial back-ends are a file (the console) and a socket (ttyS1),
never a device of this machine; this script refuses to run unless every
serial device of the machine is covered (scripts/cover-serial-devices.sh).
Exit status: 0 every row passed, 1 a row failed, 77 QEMU cannot start or the
kernel package cannot be had."""
import argparse
import glob
import os
import pty
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time

SKIP = 77
XON, XOFF = b'\x11', b'\x13'
# Divisor latch values of the 8250 for each speed: 115200 / speed.
DIVISORS = {9600: 0x0C, 4800: 0x18, 2400: 0x30, 1200: 0x60}
CONSOLE_SPEED = 115200
WRITE_DEADLINE = 3.0
XON_AFTER = 1.2
GUEST_TIMEOUT = 80.0

TABLES = {
    'speeds': [(str(speed), 'free', speed, f'download all at {speed} bit/s') for speed in DIVISORS],
    'lines': [
        ('free', 'free', 9600, 'free line'),
        ('intime', 'intime', 9600, f'held after queueing, XON after {XON_AFTER} s'),
        ('held', 'held', 9600, 'held for good'),
        ('shared', 'shared', 9600, 'held for good, the port open elsewhere too'),
        ('cancel', 'cancel', 9600, 'Ctrl+C a second into the held close'),
    ],
}


class Skip(Exception):
    pass


def log(text):
    print(text, flush=True)


def requireCoveredDevices():
    null = os.stat('/dev/null').st_rdev
    for pattern in ('/dev/ttyS*', '/dev/ttyUSB*', '/dev/ttyACM*'):
        for device in glob.glob(pattern):
            info = os.stat(device)
            if not stat.S_ISCHR(info.st_mode) or info.st_rdev != null:
                sys.exit(f'FAIL: {device} is not covered; run this through '
                         'scripts/cover-serial-devices.sh')


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def kernelImage(cache):
    """Debian's kernel, unpacked from its package into the cache (never installed)."""
    found = sorted(glob.glob(os.path.join(cache, 'boot', 'vmlinuz-*')))
    if found:
        return found[-1]
    depends = run(['apt-cache', 'depends', 'linux-image-amd64'])
    names = re.findall(r'Depends:\s*(linux-image-\S+)', depends.stdout)
    if depends.returncode != 0 or not names:
        raise Skip('the kernel package cannot be found (apt-cache depends linux-image-amd64)')
    download = os.path.join(cache, 'download')
    shutil.rmtree(download, ignore_errors=True)
    os.makedirs(download)
    got = run(['apt-get', 'download', names[0]], cwd=download)
    debs = glob.glob(os.path.join(download, '*.deb'))
    if got.returncode != 0 or not debs:
        raise Skip(f'the kernel package {names[0]} cannot be had: {got.stderr.strip()}')
    unpacked = os.path.join(download, 'root')
    os.makedirs(unpacked)
    # Only /boot is needed of the package; its modules stay packed.
    archive = subprocess.Popen(['dpkg-deb', '--fsys-tarfile', debs[0]], stdout=subprocess.PIPE)
    tar = run(['tar', '-x', '-C', unpacked, '--wildcards', './boot/vmlinuz-*', './boot/config-*'],
              stdin=archive.stdout)
    archive.stdout.close()
    if archive.wait() != 0 or tar.returncode != 0:
        sys.exit(f'FAIL: cannot unpack {debs[0]}: {tar.stderr.strip()}')
    config = glob.glob(os.path.join(unpacked, 'boot', 'config-*'))
    if not config or 'CONFIG_SERIAL_8250=y' not in open(config[0]).read().split('\n'):
        sys.exit('FAIL: the 8250 driver is not built into the kernel of ' + names[0])
    shutil.rmtree(os.path.join(cache, 'boot'), ignore_errors=True)
    os.rename(os.path.join(unpacked, 'boot'), os.path.join(cache, 'boot'))
    shutil.rmtree(download)
    return sorted(glob.glob(os.path.join(cache, 'boot', 'vmlinuz-*')))[-1]


def expectedBytes(kvlctl, sample, work, result):
    """What this kvlctl sends for the sample, read from a pseudo-terminal on
    the host: the bytes the guest's line must carry, unchanged."""
    ports = os.path.join(work, 'config', 'kvl-config', 'ports')
    os.makedirs(ports, exist_ok=True)
    master, slave = pty.openpty()
    link = os.path.join(ports, 'COM2')
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    os.set_blocking(master, False)
    environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, 'config'))
    process = subprocess.Popen([kvlctl, 'download', 'all', sample, '--port', 'COM2'],
                               env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    data = bytearray()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        readable, _, _ = select.select([master], [], [], 0.05)
        if readable:
            data += os.read(master, 65536)
        elif process.poll() is not None:
            break
    if process.poll() is None:
        process.kill()
    output = process.communicate()[0].decode(errors='replace')
    os.close(master)
    os.close(slave)
    result['bytes'] = bytes(data)
    result['status'] = process.returncode
    result['output'] = output


def buildInitramfs(work, kvlctl, sample, rows):
    root = os.path.join(work, 'root')
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, 'bin'))
    busybox = shutil.which('busybox') or '/bin/busybox'
    if 'statically linked' not in run(['file', '-L', busybox]).stdout:
        sys.exit(f'FAIL: {busybox} is not the static busybox (package busybox-static)')
    shutil.copy(busybox, os.path.join(root, 'bin', 'busybox'))
    shutil.copy(kvlctl, os.path.join(root, 'bin', 'kvlctl'))
    shutil.copy(sample, os.path.join(root, 'sample.kvl'))
    shutil.copy(os.path.join(os.path.dirname(__file__), 'guest-init.sh'), os.path.join(root, 'init'))
    os.chmod(os.path.join(root, 'init'), 0o755)
    with open(os.path.join(root, 'rows'), 'w') as out:
        for name, kind, speed, _ in rows:
            out.write(f'{name} {kind} {speed} all\n')
    image = os.path.join(work, 'initramfs.cpio.gz')
    made = subprocess.run(f'find . | cpio -o -H newc --quiet | gzip -1 > {image}',
                          shell=True, cwd=root)
    if made.returncode != 0:
        sys.exit('FAIL: cannot build the initramfs (cpio, gzip)')
    return image


class Guest:
    """One QEMU guest: its console as a file, its ttyS1 as a socket."""

    def __init__(self, work, kernel, initramfs, trace):
        self.console = os.path.join(work, 'console.log')
        self.trace = os.path.join(work, 'trace.log')
        sock = os.path.join(work, 'line.sock')
        for path in (self.console, self.trace, sock):
            if os.path.exists(path):
                os.remove(path)
        command = [
            'qemu-system-x86_64', '-M', 'pc', '-accel', 'tcg', '-cpu', 'max', '-smp', '1',
            '-m', '256', '-display', 'none', '-monitor', 'none', '-no-reboot', '-nodefaults',
            '-kernel', kernel, '-initrd', initramfs,
            '-append', f'console=ttyS0,{CONSOLE_SPEED} quiet 8250.nr_uarts=2 panic=-1',
            '-chardev', f'file,id=console,path={self.console}', '-serial', 'chardev:console',
            '-chardev', f'socket,id=line,path={sock},server=on,wait=on', '-serial', 'chardev:line',
        ]
        if trace:
            command += ['-trace', 'serial_write', '-trace', 'serial_update_parameters',
                        '-D', self.trace]
        self.qemuLog = open(os.path.join(work, 'qemu.log'), 'w+')
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.qemuLog,
                                        stderr=subprocess.STDOUT)
        self.line = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            if self.process.poll() is not None:
                self.qemuLog.seek(0)
                raise Skip('QEMU cannot start: ' + self.qemuLog.read().strip())
            try:
                self.line.connect(sock)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() - self.started > 20:
                    self.stop()
                    raise Skip('QEMU did not open its socket within 20 s')
                time.sleep(0.02)
        self.line.setblocking(False)
        self.consoleOffset = 0
        self.partial = b''

    def consoleLines(self):
        if not os.path.exists(self.console):
            return []
        with open(self.console, 'rb') as f:
            f.seek(self.consoleOffset)
            data = f.read()
        self.consoleOffset += len(data)
        lines = (self.partial + data).split(b'\n')
        self.partial = lines.pop()
        return [line.rstrip(b'\r').decode(errors='replace') for line in lines]

    def read(self, timeout):
        readable, _, _ = select.select([self.line], [], [], timeout)
        if not readable:
            return b''
        try:
            return self.line.recv(65536)
        except BlockingIOError:
            return b''

    def send(self, data):
        # The guest may have powered off already.
        try:
            self.line.sendall(data)
        except OSError:
            pass

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.line.close()


def farEnd(guest, rows):
    """Reads the guest's line and console until the guest powers off, holding
    and freeing the line as each row asks. Returns each row's report."""
    kinds = {name: kind for name, kind, _, _ in rows}
    reports = {name: {'data': bytearray(), 'out': []} for name, _, _, _ in rows}
    current = None
    timers = []  # (host time, action)
    deadline = guest.started + GUEST_TIMEOUT
    done = False
    booted = None

    def drain(quiet):
        # The last bytes of a row may still be on their way when the guest
        # reports it: read until the line has been quiet for a while.
        last = time.monotonic()
        while time.monotonic() - last < quiet and time.monotonic() < deadline:
            data = guest.read(0.02)
            if data:
                last = time.monotonic()
                if current:
                    reports[current]['data'] += data

    while not done:
        if time.monotonic() > deadline:
            guest.stop()
            raise RuntimeError(f'the guest did not finish within {GUEST_TIMEOUT:.0f} s')
        data = guest.read(0.02)
        if data and current:
            reports[current]['data'] += data
        now = time.monotonic()
        for due, action in [t for t in timers if t[0] <= now]:
            timers.remove((due, action))
            action()
        for line in guest.consoleLines():
            words = line.split()
            if line.startswith('GUEST UP'):
                booted = (time.monotonic() - guest.started, float(words[2]))
            elif line.startswith('GUEST DONE'):
                drain(0.3)
                done = True
            elif len(words) >= 3 and words[0] == 'ROW' and words[1] in reports:
                name, event = words[1], words[2]
                report = reports[name]
                kind = kinds[name]
                if event == 'READY':
                    drain(0.3)
                    current = name
                    guest.send((XOFF if kind != 'free' else b'') + b'go\n')
                    if kind == 'intime':
                        timers.append((time.monotonic() + XON_AFTER, lambda: guest.send(XON)))
                elif event == 'OUT':
                    report['out'].append(line.split(' OUT ', 1)[1])
                elif event == 'NOTE':
                    report['out'].append(line)
                elif event == 'END':
                    report.update(re.findall(r'(\w+)=(\S+)', line))
                    if kind in ('held', 'shared', 'cancel'):
                        # Whatever kvlctl left queued would go out now.
                        drain(0.2)
                        report['beforeXon'] = len(report['data'])
                        guest.send(XON)
                        drain(1.0)
                        if kind == 'shared':
                            guest.send(b'done\n')
    try:
        guest.process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass
    guest.stop()
    return reports, booted


def seconds(report, key):
    try:
        return float(report[key])
    except (KeyError, ValueError):
        return None


def terminalSpeed(sample):
    """The speed the sample's settings set the terminal to: the index at its start."""
    with open(sample, 'rb') as f:
        index = int.from_bytes(f.read(4), 'little', signed=True)
    return list(DIVISORS)[index]


def checkRow(row, report, expected, terminal):
    """Returns the row's faults; an empty list is a pass."""
    name, kind, speed, _ = row
    faults = []
    rc = report.get('rc')
    out = report['out']
    start, end, killed = seconds(report, 'start'), seconds(report, 'end'), seconds(report, 'killed')
    data = bytes(report['data'])
    if rc is None:
        return ['the guest never ran it: ' + ' '.join(out)]
    if kind in ('free', 'intime'):
        if rc != '0':
            faults.append(f'exit {rc}, not 0')
        # Settings that move the terminal to another speed than the line's say so.
        complete = 'COM2: Download complete.'
        if speed != terminal:
            complete += f' The terminal now listens at {terminal} bit/s.'
        if out != [complete]:
            faults.append(f'kvlctl said {out!r}, not {complete!r}')
        if data != expected:
            at = next((i for i, (a, b) in enumerate(zip(data, expected)) if a != b),
                      min(len(data), len(expected)))
            faults.append(f'{len(data)} bytes arrived, {len(expected)} were sent; '
                          f'first difference at byte {at}')
    else:
        if rc != '4':
            faults.append(f'exit {rc}, not 4')
        message = ('Download cancelled.' if kind == 'cancel'
                   else 'Comm port write failed. Download incomplete.')
        if out != ['COM2: ' + message]:
            faults.append(f'kvlctl said {out!r}, not "COM2: {message}"')
        if data:
            faults.append(f'{len(data)} bytes arrived on a held line '
                          f'({len(data) - report.get("beforeXon", 0)} of them after XON)')
    if kind in ('held', 'shared') and not (
            start is not None and end is not None
            and WRITE_DEADLINE - 0.1 <= end - start <= WRITE_DEADLINE + 1):
        faults.append(f'ended after {report.get("end")} - {report.get("start")} s, not within '
                      f'the {WRITE_DEADLINE:.0f} s deadline plus a second')
    if kind == 'cancel' and not (killed is not None and end is not None and end - killed <= 0.5):
        faults.append(f'ended at {report.get("end")} s, SIGINT at {report.get("killed")} s: '
                      'not within 0.5 s')
    return faults


def serialWrites(trace):
    """The guest's register writes to both UARTs in order, with the divisor
    latch programming taken as one event. QEMU names no device in these
    events; the console runs at 115200 bit/s (divisor 1), ttyS1 never does."""
    events = []
    dlab = None
    pattern = re.compile(r'serial_write .*addr 0x([0-9a-f]+) val 0x([0-9a-f]+)')
    update = re.compile(r'serial_update_parameters .*baudrate=(\d+) parity=.(\w). data=(\d+) stop=(\d+)')
    for line in open(trace, errors='replace'):
        if m := pattern.search(line):
            addr, value = int(m.group(1), 16), int(m.group(2), 16)
            if addr == 3 and value & 0x80:
                dlab = {'dll': None, 'dlm': None}
            elif dlab is not None and addr in (0, 1):
                dlab['dll' if addr == 0 else 'dlm'] = value
            elif dlab is not None and addr == 3:
                events.append(('divisor', ((dlab['dlm'] or 0) << 8) | (dlab['dll'] or 0), value))
                dlab = None
            elif addr == 0:
                events.append(('byte', value))
        elif m := update.search(line):
            events.append(('parameters', int(m.group(1)), m.group(2), int(m.group(3)),
                           int(m.group(4))))
    return events


def checkLineSettings(rows, trace):
    """For each speed row: the programming of ttyS1 between the row's markers
    on the console (whose bytes the trace holds too) ends at the row's divisor,
    8 data bits, no parity, 1 stop bit."""
    events = serialWrites(trace)
    text = bytes(e[1] for e in events if e[0] == 'byte')
    positions = [i for i, e in enumerate(events) if e[0] == 'byte']
    results = {}
    for name, _, speed, _ in rows:
        begin = text.find(f'ROW {name} READY'.encode())
        finish = text.find(f'ROW {name} END'.encode(), max(begin, 0))
        if begin < 0 or finish < 0:
            results[name] = (['its markers are not in the trace'], '')
            continue
        segment = events[positions[begin]:positions[finish]]
        programmed = [e for e in segment if e[0] == 'divisor' and e[1] != 1]
        parameters = [e for e in segment if e[0] == 'parameters' and e[1] != CONSOLE_SPEED]
        faults = []
        if not programmed:
            faults.append('ttyS1 was not programmed')
        else:
            _, divisor, lcr = programmed[-1]
            if divisor != DIVISORS[speed]:
                faults.append(f'divisor 0x{divisor:02X}, not 0x{DIVISORS[speed]:02X}')
            # Word length 8 (bits 0-1), one stop bit (bit 2), parity off (bit 3).
            if lcr & 0x0F != 0x03:
                faults.append(f'line control 0x{lcr:02X} is not 8N1')
        if not parameters or parameters[-1][1:] != (speed, 'N', 8, 1):
            faults.append(f'QEMU set {parameters[-1][1:] if parameters else "nothing"}')
        summary = (f'divisor 0x{programmed[-1][1]:02X}, line control 0x{programmed[-1][2]:02X}'
                   if programmed else '')
        results[name] = (faults, summary)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--table', choices=TABLES, required=True)
    parser.add_argument('--kvlctl', required=True, help='the static kvlctl')
    parser.add_argument('--sample', required=True)
    parser.add_argument('--kernel-cache', required=True)
    parser.add_argument('--work', required=True)
    arguments = parser.parse_args()
    began = time.monotonic()
    requireCoveredDevices()
    rows = TABLES[arguments.table]
    os.makedirs(arguments.work, exist_ok=True)
    os.makedirs(arguments.kernel_cache, exist_ok=True)
    if 'statically linked' not in run(['file', '-L', arguments.kvlctl]).stdout:
        sys.exit(f'FAIL: {arguments.kvlctl} is not linked static (build the uart preset)')
    try:
        if not shutil.which('qemu-system-x86_64'):
            raise Skip('qemu-system-x86_64 is not installed (package qemu-system-x86)')
        kernel = kernelImage(arguments.kernel_cache)
        expected = {}
        sender = threading.Thread(target=expectedBytes,
                                  args=(arguments.kvlctl, arguments.sample, arguments.work, expected))
        sender.start()
        initramfs = buildInitramfs(arguments.work, arguments.kvlctl, arguments.sample, rows)
        guest = Guest(arguments.work, kernel, initramfs, trace=arguments.table == 'speeds')
    except Skip as reason:
        log(f'SKIP: {reason}')
        return SKIP
    try:
        reports, booted = farEnd(guest, rows)
    except RuntimeError as fault:
        log(f'FAIL: {fault}; the console said:')
        log(open(guest.console, errors='replace').read()[-3000:])
        return 1
    sender.join()
    if expected.get('status') != 0 or len(expected.get('bytes', b'')) < 300:
        log(f'FAIL: kvlctl on a pseudo-terminal of the host: {expected}')
        return 1
    reference = expected['bytes']
    if booted:
        log(f'boot: the guest ran its init {booted[0]:.2f} s after QEMU started '
            f'({booted[1]:.2f} s of guest uptime)')
    settings = checkLineSettings(rows, guest.trace) if arguments.table == 'speeds' else {}
    failed = 0
    for row in rows:
        name, _, _, title = row
        report = reports[name]
        faults = checkRow(row, report, reference, terminalSpeed(arguments.sample))
        line, summary = settings.get(name, ([], ''))
        faults += line
        start, end = seconds(report, 'start'), seconds(report, 'end')
        took = f'{end - start:.2f} s' if start is not None and end is not None else 'no time'
        facts = f'exit {report.get("rc")}, {took}, {len(report["data"])} bytes'
        if seconds(report, 'killed') is not None and end is not None:
            facts += f', ended {end - seconds(report, "killed"):.2f} s after SIGINT'
        if summary:
            facts += ', ' + summary
        if faults:
            failed += 1
            log(f'FAIL {title}: {"; ".join(faults)} ({facts})')
        else:
            log(f'PASS {title}: {facts}')
    log(f'{arguments.table}: {len(rows) - failed} of {len(rows)} rows passed in '
        f'{time.monotonic() - began:.1f} s; {len(reference)} bytes per download')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
