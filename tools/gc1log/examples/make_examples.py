#!/usr/bin/env python3
"""Writes gc1log's example logs and, beside each, NAME.expected: the findings it must give.

Run from anywhere: python3 tools/gc1log/examples/make_examples.py. The logs are written as a
phone writes them (logcat -v threadtime unless said otherwise, a bugreport, its zip, a gzip);
the expected lines come from what each log was built to show, not from gc1log. Gaps are kept
well away from the 2000 ms wait time: 33 ms frames, a 1600 ms near miss, 5 s stalls.

These are the logs gc1sim cannot write: other tags among the library's lines, the unified
logger's copies, logd's notices, several processes, the first design, bugreports, archives and
the formats other than threadtime. simulate_examples.py writes the others from their scenarios.
"""
import datetime
import gzip
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = datetime.datetime(2026, 12, 23, 10, 0, 0)
CHECK = "[CheckGC1Status] [CheckGC1Status] "
UPDATE = "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] "
MODE = "[querySensorModeForASICHAL] [querySensorModeForASICHAL] "
DRV = "[querySensorDrvParamForASICHAL] [querySensorDrvParamForASICHAL] "
LOOP = "[TimeoutLoop] [TimeoutLoop] "


class Log:
    """A log being written: lines in order, with the findings they are meant to give."""

    def __init__(self, name, fmt="threadtime", uid=None):
        self.name = name
        self.fmt = fmt
        self.uid = uid  # threadtime's uid column of the library's lines (-v uid), if any
        self.lines = []
        self.expected = []
        self.armed = False
        self.watchdogs = []  # tids of the watchdog threads alive

    def raw(self, text):
        self.lines.append(text)
        return len(self.lines)

    def add(self, ms, pid, tid, tag, message, prio="D", uid=None):
        t = BASE + datetime.timedelta(milliseconds=ms)
        stamp = t.strftime("%m-%d %H:%M:%S.") + "%03d" % (t.microsecond // 1000)
        uid = uid if uid is not None else self.uid
        if self.fmt == "threadtime" and uid is not None:
            # the formatter's "%5s:" with the colon turned into a blank; six blanks when unknown
            column = "      " if uid == "" else "%5s " % uid
            return self.raw("%s %s%5d %5d %s %-8s: %s" % (stamp, column, pid, tid, prio, tag,
                                                          message))
        if self.fmt == "threadtime":
            return self.raw("%s %5d %5d %s %-8s: %s" % (stamp, pid, tid, prio, tag, message))
        if self.fmt == "brief":
            return self.raw("%s/%-8s(%5d): %s" % (prio, tag, pid, message))
        if self.fmt == "tag":
            return self.raw("%s/%-8s: %s" % (prio, tag, message))
        if self.fmt == "process":
            return self.raw("%s(%5d) %s  (%s)" % (prio, pid, message, tag))
        if self.fmt == "long":
            # a header line, the message on its own line, a blank line
            self.raw("[ %s %5d:%5d %s/%-8s ]" % (stamp, pid, tid, prio, tag))
            line = self.raw(message)
            self.raw("")
            return line
        raise ValueError(self.fmt)

    def expect(self, line, kind, name=None):
        self.expected.append("%s:%d: %s" % (name or self.name, line, kind))

    def lib(self, ms, pid, tid, message, prio="D"):
        return self.add(ms, pid, tid, "ZovAZORora", message, prio)

    def check(self, ms, pid, tid, session=3, ui=31):
        self.lib(ms, pid, tid, CHECK + "query debug.camera.factorytestItem value: ")
        return self.lib(ms, pid, tid,
                        CHECK + "egStatus value: 0, mSessionId %d, mUiMode %d" % (session, ui))

    def wake(self, ms, pid):
        """The watchdogs woken by a refresh; in the first design, every one of them."""
        return [self.lib(ms, pid, w, LOOP + "none NotifyGC1Recovery !!!") for w in self.watchdogs]

    def frame(self, ms, pid, req, duration_us=33333, tid=None, watchdog=None, first_design=False):
        """One frame: the sensor queries, save AWB, request, result; returns the lines of the
        signs of life (the request's, when forwarded, and the result's)."""
        tid = tid or pid + 17
        watchdog = watchdog or pid + 40
        lives = []
        self.lib(ms, pid, tid, MODE + "query scenario:101")
        self.lib(ms, pid, tid, MODE + "query req: %d modeType: 0 isDCG: 0" % req)
        self.lib(ms, pid, tid, DRV + "query perframe params -> fraduration: %d" % duration_us)
        self.lib(ms, pid, tid, DRV + "query perframe params -> readoutLength: 8000")
        self.check(ms, pid, tid)
        self.lib(ms, pid, tid, UPDATE + "save AWB params reqId: %d" % req)
        self.check(ms + 1, pid, tid)
        if req >= 2:
            lives.append(self.lib(ms + 1, pid, tid, UPDATE +
                                  "using resultReqId: %d AWB params to update reqId: %d" %
                                  (req, req)))
            if self.armed:
                self.wake(ms + 1, pid)
        self.check(ms + 2, pid, tid)
        lives.append(self.lib(ms + 2, pid, tid, UPDATE + "resultReqId: %d update to ASICHAL" % req))
        if self.armed:
            self.wake(ms + 2, pid)
        if not self.armed or first_design:
            # an arming: a watchdog thread starts (the first design starts one per arming)
            if first_design or not self.watchdogs:
                self.watchdogs.append(watchdog + len(self.watchdogs))
            self.armed = True
        return lives

    def frames(self, ms, pid, first_req, count, interval=33, **kw):
        lives = []
        for i in range(count):
            lives += self.frame(ms + i * interval, pid, first_req + i, **kw)
        return lives

    def recovery(self, ms, pid, delivered=True):
        lines = []
        for w in self.watchdogs:
            if not delivered:
                self.lib(ms, pid, w, "[NotifyGC1Recovery] [NotifyGC1Recovery] mVendorHalFunctions"
                         "->RecoveryCallback is nullptr, please call registerASICHalUpdateCallback")
            lines.append(self.lib(ms, pid, w, LOOP + "NotifyGC1Recovery !!!"))
        self.watchdogs = []
        self.armed = False
        return lines

    def streamoff(self, ms, pid, tid=None):
        tid = tid or pid + 17
        line = self.lib(ms, pid, tid, "[NotifyGC1SensorStatus] [NotifyGC1SensorStatus] sensor "
                        "streamoff stop TimeoutLoop !!!")
        if self.armed:
            self.wake(ms, pid)
        self.watchdogs = []
        self.armed = False
        return line

    def noise(self, ms, pid=900, tid=901):
        self.add(ms, pid, tid, "CameraService", "Camera 0: preview stream running", "I")
        self.add(ms, 1300, 1310, "ActivityManager", "Start proc 4321:com.example.camera", "I")

    def text(self):
        return "".join(line + "\n" for line in self.lines)

    def write(self, suffix=".log", data=None):
        path = os.path.join(HERE, self.name)
        with open(path, "wb") as f:
            f.write(data if data is not None else self.text().encode())
        with open(path + ".expected", "w") as f:
            f.write("".join(e + "\n" for e in self.expected))


def beginning(log):
    log.raw("--------- beginning of main")
    log.noise(0)


def healthy():
    log = Log("healthy.log")
    beginning(log)
    # Another tag whose text looks like the library's is not the library's.
    log.add(5, 900, 901, "CameraService", LOOP + "NotifyGC1Recovery !!!")
    log.frames(10, 1234, 0, 60)
    # The unified logger's copy of a line counts once.
    log.lib(2000, 1234, 1251, "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] "
            "save AWB params reqId: 60")
    log.lib(2000, 1234, 1251, "forwarding.cpp:88 Update3AParametersToASICHAL() "
            "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] save AWB params reqId: 60")
    log.raw("--------- switch to system")
    log.noise(2010)
    log.streamoff(2020, 1234)
    log.write()


def stall():
    log = Log("stall-recovery.log")
    beginning(log)
    log.frames(10, 1234, 0, 30)
    last = 10 + 29 * 33 + 2
    log.noise(last + 1000)
    for line in log.recovery(last + 5000, 1234):
        log.expect(line, "recovery")
    log.frames(last + 5200, 1234, 30, 30)
    log.streamoff(last + 5200 + 30 * 33, 1234)
    log.write()
    return log


def near_miss():
    log = Log("near-miss.log")
    beginning(log)
    log.frames(10, 1234, 0, 30)
    last = 10 + 29 * 33 + 2
    # logd pruned some of the process's lines within the gap: lost, unlike a run's copies.
    log.add(last + 800, 1234, 1251, "chatty", "uid=1047(cameraserver) HwBinder:1234_2 expire "
            "12 lines", "I")
    lives = log.frames(last + 1600 - 1, 1234, 30, 30)
    log.expect(lives[0], "near-miss")
    # Below three quarters of the wait time: no finding.
    t = last + 1600 - 1 + 29 * 33 + 2 + 1400 - 1
    log.frames(t, 1234, 60, 10)
    log.streamoff(t + 10 * 33, 1234)
    log.write()






def joined_captures():
    """One file of several captures: the system sets its wall clock 1.7 s forward mid-stream;
    the buffer is cleared and dumped again 44 s later, appended (logcat's "beginning of main"
    again); the phone reboots and the camera HAL runs under another pid. None of these is a stall
    or a restart; a near miss after them still is a near miss."""
    log = Log("joined-captures.log")
    beginning(log)
    log.frames(10, 1234, 0, 30)
    last = 10 + 29 * 33 + 2
    # The alarm service's native part writes this just before it sets the clock.
    log.add(last + 10, 1000, 1100, "AlarmManagerService", "Setting time of day to sec=1766484002")
    t = last + 33 + 1700
    log.frames(t, 1234, 30, 30)
    log.raw("--------- beginning of main")
    t += 29 * 33 + 44000
    log.frames(t, 1234, 60, 30)
    t += 29 * 33 + 2 + 1600 - 1
    lives = log.frames(t, 1234, 90, 10)
    log.expect(lives[0], "near-miss")
    t += 10 * 33
    log.streamoff(t, 1234)
    log.raw("--------- beginning of main")
    t += 60000
    log.noise(t)
    log.frames(t, 2345, 0, 20)
    log.streamoff(t + 20 * 33, 2345)
    log.write()


def restart():
    log = Log("process-restart.log")
    beginning(log)
    log.frames(10, 1234, 0, 20)
    # The camera HAL process dies mid-stream and comes back under another pid.
    log.add(1000, 1, 1, "init", "Service 'vendor.camera-provider' (pid 1234) exited", "I")
    log.armed = False
    log.watchdogs = []
    log.expect(len(log.lines) + 1, "process-restart")  # the new process's first line
    log.frames(3000, 2345, 0, 20)
    log.streamoff(3000 + 20 * 33, 2345)
    log.write()


def first_design():
    log = Log("first-design.log")
    beginning(log)
    for i in range(6):
        log.frame(10 + 33 * i, 1234, i, first_design=True)
    # The first line where two watchdog threads answer one refresh.
    several = next(i + 1 for i, l in enumerate(log.lines) if " 1275 D ZovAZORora" in l)
    log.expect(several, "several-watchdogs")
    last = 10 + 33 * 5 + 2
    lines = log.recovery(last + 5000, 1234)
    for line in lines:
        log.expect(line, "recovery")
    log.expected.sort(key=lambda e: int(e.split(":")[1]))
    log.write()






def bugreport():
    """A bugreport as dumpstate writes it: its header, a dumpsys pass before the logs, SYSTEM LOG
    with the uid column (numbers, names of up to five characters, blanks), the other buffers,
    LAST LOGCAT (the previous boot), a second SYSTEM LOG pass from the second the first one
    ended, and SYSTEM PROPERTIES with the phone's wait time, 2500 ms: the 2000 ms gaps are near
    misses under it, not under the library's default."""
    log = Log("bugreport.txt", uid="1047")
    for line in ("========================================================",
                 "== dumpstate: 2026-12-23 10:05:00",
                 "========================================================",
                 "",
                 "Build: EX1A.261201.001",
                 "Build fingerprint: 'tesk/gc1phone/gc1phone:15/EX1A.261201.001/1234567:user/"
                 "release-keys'",
                 "Bootloader: gc1phone-1.0",
                 "Radio: modem-1.0",
                 "Network: (unknown)",
                 "Android SDK version: 35",
                 "Kernel: Linux version 6.1.0 (build@example) #1 SMP PREEMPT",
                 "Command line: console=ttyS0",
                 "Uptime: up 0 weeks, 0 days, 0 hours, 6 minutes",
                 "Bugreport format version: 2.0",
                 "Dumpstate info: id=1 pid=9876 dry_run=0 parallel_run=1 args=-SV "
                 "bugreport_mode=BUGREPORT_DEFAULT",
                 "",
                 "------ DUMPSYS CRITICAL (/system/bin/dumpsys) ------",
                 "-------------------------------------------------------------------------------",
                 "DUMP OF SERVICE CRITICAL media.camera:"):
        log.raw(line)
    # A service's dump quoting log lines: never read.
    log.raw("12-23 10:00:01.000  1047  1234  1274 D ZovAZORora: " + LOOP + "NotifyGC1Recovery !!!")
    log.raw("--------- 0.005s was the duration of dumpsys media.camera, ending at: "
            "2026-12-23 10:05:01")
    log.raw("------ 0.010s was the duration of 'DUMPSYS CRITICAL' ------")
    log.raw("------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------")
    log.raw("--------- beginning of main")
    log.add(0, 468, 468, "auditd", "type=1400 audit(0.0:1): avc: denied", "W", uid="logd")
    log.add(0, 1, 1, "init", "Service 'vendor.camera-provider' started", "I", uid="root")
    log.add(0, 0, 0, "kernel", "a line logd kept no uid for", "I", uid="")
    log.frames(10, 1234, 0, 30)
    last = 10 + 29 * 33 + 2
    for line in log.recovery(last + 5000, 1234, delivered=False):
        log.expect(line, "recovery")
    # the RecoveryCallback nullptr line just before the recovery
    log.expect(line - 1, "missing-asic-table")
    log.frames(6200, 1234, 30, 20)
    last = 6200 + 19 * 33 + 2
    # What the later pass repeats: the first pass's lines from 10:00:08 on.
    repeated_from = len(log.lines)
    lives = log.frames(last + 2000 - 1, 1234, 50, 5)
    log.expect(lives[0], "near-miss")
    repeated = log.lines[repeated_from:]
    last = last + 2000 - 1 + 4 * 33 + 2
    log.raw("--------- beginning of system")
    log.add(last + 20, 1300, 1320, "ActivityManager", "Start proc 4321:com.example.camera", "I",
            uid="1000")
    log.raw("------ 0.101s was the duration of 'SYSTEM LOG' ------")
    log.raw("------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) ------")
    log.add(500, 1300, 1320, "am_proc_start", "[0,1234,1047,vendor.camera-provider]", "I",
            uid="1000")
    log.raw("------ 0.020s was the duration of 'EVENT LOG' ------")
    log.raw("------ RADIO LOG (logcat -b radio -v threadtime -v printable -v uid -d *:v) ------")
    log.raw("------ 0.002s was the duration of 'RADIO LOG' ------")
    log.raw("------ LOG STATISTICS (logcat -b all -S) ------")
    log.raw("size/num main 1MiB/1000 system 256KiB/20 ZovAZORora 120KiB/900")
    log.raw("------ 0.004s was the duration of 'LOG STATISTICS' ------")
    log.raw("------ LAST LOGCAT (logcat -L -b all -v threadtime -v printable -v uid -d *:v) ------")
    # The previous boot: the same pid is another process, and no restart.
    log.armed = False
    log.watchdogs = []
    log.frames(10, 1234, 0, 20)
    lives = log.frames(10 + 19 * 33 + 2 + 2000 - 1, 1234, 20, 5)
    log.expect(lives[0], "near-miss")
    log.streamoff(5000, 1234)
    log.raw("------ 0.050s was the duration of 'LAST LOGCAT' ------")
    log.raw("------ DUMPSYS (/system/bin/dumpsys) ------")
    log.raw("-------------------------------------------------------------------------------")
    log.raw("DUMP OF SERVICE media.camera:")
    log.raw("12-23 10:00:01.000  1047  1234  1251 D ZovAZORora: " + UPDATE +
            "mVendorHalFunctions->Update3AParametersCallback is nullptr, please call "
            "registerASICHalUpdateCallback")
    log.raw("--------- 0.011s was the duration of dumpsys media.camera, ending at: "
            "2026-12-23 10:05:02")
    log.raw("------ 0.300s was the duration of 'DUMPSYS' ------")
    # A footer whose section printed no header.
    log.raw("------ 0.003s was the duration of 'DUMPSYS PROTO' ------")
    log.raw("------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v -T "
            "2026-12-23 10:00:08.000) ------")
    log.armed = True
    log.watchdogs = [1234 + 40]
    for line in repeated:
        log.raw(line)
    log.frames(last + 30, 1234, 55, 10)
    last = last + 30 + 9 * 33 + 2
    lives = log.frames(last + 2000 - 1, 1234, 65, 3)
    log.expect(lives[0], "near-miss")
    log.streamoff(last + 2000 + 200, 1234)
    log.raw("------ 0.030s was the duration of 'SYSTEM LOG' ------")
    log.raw("------ SYSTEM PROPERTIES (getprop) ------")
    for name, value in (("ro.build.fingerprint", "tesk/gc1phone/gc1phone:15/EX1A.261201.001/"
                         "1234567:user/release-keys"),
                        ("ro.build.version.release", "15"),
                        ("ro.build.version.sdk", "35"),
                        ("ro.product.model", "GC1 Phone"),
                        ("vendor.debug.gc1recovery.milliseconds", "2500")):
        log.raw("[%s]: [%s]" % (name, value))
    log.raw("------ 0.008s was the duration of 'SYSTEM PROPERTIES' ------")
    log.expected.sort(key=lambda e: int(e.split(":")[1]))
    log.write()
    return log


def archives(report, stall_log):
    # dumpstate's order: version.txt first, the main entry, the rest, main_entry.txt last.
    stamp = (2026, 12, 23, 10, 5, 0)
    main = "bugreport-gc1phone-EX1A.261201.001-2026-12-23-10-05-00.txt"
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in (("version.txt", "2.0"),
                           (main, report.text()),
                           ("FS/data/misc/logd/logcat.txt", stall_log.text()),
                           ("dumpstate_log.txt", "dumpstate started\n"),
                           ("main_entry.txt", main)):
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text)
    zipped = Log("bugreport.zip")
    zipped.expected = [e.replace("bugreport.txt:", "bugreport.zip:") for e in report.expected]
    zipped.write(data=data.getvalue())

    gz = Log("stall-recovery.log.gz")
    gz.expected = [e.replace("stall-recovery.log:", "stall-recovery.log.gz:")
                   for e in stall_log.expected]
    gz.write(data=gzip.compress(stall_log.text().encode(), mtime=0))


def long_format():
    log = Log("stall-recovery-long.log", "long")
    log.raw("--------- beginning of main")
    log.frames(10, 1234, 0, 10)
    last = 10 + 9 * 33 + 2
    for line in log.recovery(last + 5000, 1234):
        log.expect(line, "recovery")  # the message's own line, not its header
    log.streamoff(last + 5100, 1234)
    log.write()


def timeless():
    for fmt in ("brief", "process", "tag"):
        log = Log("timeless-%s.log" % fmt, fmt)
        log.raw("--------- beginning of main")
        log.frames(0, 1234, 0, 10)
        for line in log.recovery(0, 1234):
            log.expect(line, "recovery")
        log.write()


def main():
    healthy()
    stall_log = stall()
    near_miss()
    joined_captures()
    restart()
    first_design()
    archives(bugreport(), stall_log)
    long_format()
    timeless()


if __name__ == "__main__":
    main()
