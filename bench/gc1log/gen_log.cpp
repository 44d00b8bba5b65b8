// Writes a large logcat text in `threadtime` format for the log reader's benchmark.
//
//   gen_log SIZE_MIB OUTPUT
//   gen_log --bugreport SIZE_MIB OUTPUT   the same lines as dumpstate prints them: its header,
//                                         SYSTEM LOG with the uid column, SYSTEM PROPERTIES
//
// The output is the same for the same size on every machine: a fixed seed drives a small
// generator of our own. Lines are 60 to 250 bytes long under varied tags; one line in twenty is
// the library's, taking every message it writes in turn, and no other line holds its tag.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generator.h"

namespace {

// Nineteen lines in twenty take their tag from here by random index, so adding, removing or
// reordering an entry changes the whole output for a given size. Tags shorter than eight letters,
// such as "vold", are padded by the "%-8s" in main.
const char* const kTags[] = {"ActivityManager",
                             "CameraService",
                             "mtkcam-dev3",
                             "SurfaceFlinger",
                             "WindowManager",
                             "audio_hw",
                             "BufferQueue",
                             "InputDispatcher",
                             "PowerHAL",
                             "wpa_supplicant",
                             "MtkCam/P1Node",
                             "Zygote",
                             "chre",
                             "vold",
                             "NetworkStack",
                             "libc"};

// Fill draws from these words until the next one no longer fits. Changing the list changes which
// words fit and so how many draws a line uses, which shifts all later lines.
const char* const kWords[] = {"request",  "buffer", "frame",   "stream",   "config", "sensor",
                              "timeout",  "queue",  "session", "pipeline", "update", "state",
                              "callback", "thread", "result",  "mode",     "value",  "done"};

// The library's messages, with the operation that writes them.
struct LibraryMessage {
    // Printed twice in front of the text, as "[op] [op] ".
    const char* op;
    // Handed to snprintf as the format with a single int behind it, so a second conversion would
    // read an argument that was never passed.
    const char* text;  // one %d at most, filled with a varying value
};
// Taken strictly in this order and then from the top again. With 33 entries and one library line
// in twenty, a full round takes 660 lines; a much smaller output would miss the last messages.
const LibraryMessage kLibrary[] = {
    {"CheckGC1Status", "query debug.camera.factorytestItem value: 0"},
    {"CheckGC1Status", "egStatus value: 1, mSessionId 3, mUiMode %d"},
    {"Update3AParametersToASICHAL", "resultReqId: %d update to ASICHAL"},
    {"Update3AParametersToASICHAL", "using resultReqId: 41 AWB params to update reqId: %d"},
    {"Update3AParametersToASICHAL", "save AWB params reqId: %d"},
    {"Update3AParametersToASICHAL", "reqId %d, preSensorMode: 2, pParam->sensorMode 3"},
    {"Update3AParametersToASICHAL", "reqId %d, preDCGValue: 1, pParam->isDCG 0"},
    {"Update3AParametersToASICHAL", "pParam is nullptr"},
    {"Update3AParametersToASICHAL", "The current camera scene does not support GC1 !!!"},
    {"Update3AParametersToASICHAL",
     "mVendorHalFunctions->Update3AParametersCallback is nullptr, please call "
     "registerASICHalUpdateCallback"},
    {"TimeoutLoop", "none NotifyGC1Recovery !!!"},
    {"TimeoutLoop", "NotifyGC1Recovery !!!"},
    {"NotifyGC1Recovery",
     "mVendorHalFunctions->RecoveryCallback is nullptr, please call "
     "registerASICHalUpdateCallback"},
    {"NotifyGC1SensorStatus", "sensor streamoff stop TimeoutLoop !!!"},
    {"NotifyGC1SensorStatus",
     "mVendorHalFunctions->NotifySrteamStatus is nullptr, please call "
     "registerASICHalUpdateCallback"},
    {"querySensorModeForASICHAL", "query scenario:%x"},
    {"querySensorModeForASICHAL", "query req: %d modeType: 1 isDCG: 0"},
    {"querySensorDrvParamForASICHAL", "pHalSensorList == NULL"},
    {"querySensorDrvParamForASICHAL", "pSensorHalObj is NULL"},
    {"querySensorDrvParamForASICHAL", "query perframe params -> VCID: idx: 0, value: %d"},
    {"querySensorDrvParamForASICHAL", "query perframe params -> fraduration: %d"},
    {"querySensorDrvParamForASICHAL", "query perframe params -> exposureMarginInUs: %d"},
    {"querySensorDrvParamForASICHAL", "query perframe params -> readoutLength: %d"},
    {"querySensorDrvParamForASICHAL", "query perframe params -> readMarginInUs: %d"},
    {"NotifyMTKFrameDropFunc", "mMTKCustomFunctions->notifyFrameDrop is nullptr!"},
    {"NotifyMTKTX2StartUp", "mMTKCustomFunctions->notifyTX2StartUp is nullptr!"},
    {"NotifyMTKWaitLocked", "mMTKCustomFunctions->notifyWaitLocked is nullptr!"},
    {"ABPTestForGC1", "metadata is nullptr"},
    {"ABPTestForGC1", "query vendor.camera.crcError value(char): 0"},
    {"ABPTestForGC1", "icmode = GC1_SELF_TEST_ABP"},
    {"ABPTestForGC1", "set TESK_FEEDBACK_GC1CRCTOOLINGTEST"},
    {"ABPTestForGC1", "query gc1crResult:%d"},
    {"ABPTestForGC1", "TESK_FEEDBACK_GC1CRCTOOLINGTEST is null"},
};

}  // namespace

int main(int argc, char** argv) {
    // The flag counts only when both other arguments are present. Shifting argv but not argc puts
    // the size at argv[1] and the path at argv[2] in both forms, while the count check below still
    // sees the original number.
    const bool bugreport = argc == 4 && strcmp(argv[1], "--bugreport") == 0;
    if (bugreport) ++argv;
    if (argc != (bugreport ? 4 : 3)) {
        fprintf(stderr, "usage: gen_log [--bugreport] SIZE_MIB OUTPUT\n");
        return 2;
    }
    // The shift turns MiB into bytes: "100" becomes 104857600. Text that does not start with a
    // number gives 0, which the check below rejects.
    const uint64_t size = strtoull(argv[1], nullptr, 10) << 20;
    FILE* out = fopen(argv[2], "wb");
    if (size == 0 || out == nullptr) {
        fprintf(stderr, "gen_log: cannot write %s of %s MiB\n", argv[2], argv[1]);
        return 2;
    }
    // Static because the stream keeps using this memory until it is closed. setvbuf has to come
    // before the first write to the stream.
    static char buffer[1 << 20];
    setvbuf(out, buffer, _IOFBF, sizeof(buffer));

    // The default state is the fixed seed. Each draw advances the one sequence, so the number and
    // order of draws is part of the output format.
    Random random;
    uint64_t written = 0;
    // Milliseconds since 03-01 00:00:00.000, the first time stamp's origin.
    uint64_t timeMs = 0;
    uint64_t count = 0;
    size_t nextLibrary = 0;
    int reqId = 1;
    // Large enough for both kinds of line: the others end at 250 bytes at most, and a library line
    // is a header of about 50 bytes plus a message below 320.
    char line[512];
    char message[320];
    if (bugreport) {
        // The header counts towards the requested size, unlike the closing sections written after
        // the loop.
        written += static_cast<uint64_t>(fprintf(
            out,
            "========================================================\n"
            "== dumpstate: 2026-03-28 23:59:00\n"
            "========================================================\n\n"
            "Build: EX1A.260301.001\n"
            "Build fingerprint: 'tesk/gc1phone/gc1phone:15/EX1A.260301.001/42:user/release-keys'\n"
            "Bugreport format version: 2.0\n\n"
            "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
            "--------- beginning of main\n"));
    }
    // The ids as logcat's formatter writes them: the uid column of dumpstate's `-v uid` ("%5d "
    // before the "%5d" pid; cameraserver's number for the library), then pid and tid.
    char uid[8] = "";
    // Outside bugreport mode uid stays empty and the same format gives plain threadtime. With it,
    // uid 1047, pid 812 and tid 905 print as " 1047   812   905".
    const char* const ids = "%s%5d %5d";
    while (written < size) {
        // Steps of 0, 1 or 2 ms: time never runs backwards within a day range, and neighbouring
        // lines may share a stamp.
        timeMs += static_cast<uint64_t>(random.Below(3));
        const uint64_t ms = timeMs % 1000, s = timeMs / 1000;
        const int hour = static_cast<int>(s / 3600 % 24), minute = static_cast<int>(s / 60 % 60);
        // The month is fixed and the day wraps after 28, so a very long log starts again at 03-01.
        // For example, timeMs 90061005 gives s 90061 and ms 5, printed as 03-02 01:01:01.005.
        const int second = static_cast<int>(s % 60), day = static_cast<int>(1 + s / 86400 % 28);
        // From 60 to 250, the line end included. It is drawn for library lines too, which ignore
        // it; moving the draw into the other branch would change the sequence.
        const int target = 60 + random.Below(191);
        int n;
        if (++count % 20 == 0) {
            const LibraryMessage& m =
                kLibrary[nextLibrary++ % (sizeof(kLibrary) / sizeof(*kLibrary))];
            int text = snprintf(message, sizeof(message), "[%s] [%s] ", m.op, m.op);
            // reqId advances even when the text has no conversion to show it. The first message
            // uses up 1 unseen, so the second prints mUiMode 2.
            text += snprintf(message + text, sizeof(message) - static_cast<size_t>(text), m.text,
                             reqId++);
            if (bugreport) snprintf(uid, sizeof(uid), "%5d ", 1047);
            n = snprintf(line, sizeof(line), "03-%02d %02d:%02d:%02d.%03" PRIu64 " ", day, hour,
                         minute, second, ms);
            n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), ids, uid, 812,
                          900 + random.Below(40));
            n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), " %c %s: %s\n", 'D',
                          "ZovAZORora", message);
        } else {
            const char* tag = kTags[random.Below(sizeof(kTags) / sizeof(*kTags))];
            // From 1000 to 9999: with padding and the trailing space that is six characters, which
            // fit uid with its NUL.
            if (bugreport) snprintf(uid, sizeof(uid), "%5d ", 1000 + random.Below(9000));
            n = snprintf(line, sizeof(line), "03-%02d %02d:%02d:%02d.%03" PRIu64 " ", day, hour,
                         minute, second, ms);
            // One draw a statement: the output must not hang on the order arguments are evaluated.
            const int pid = 100 + random.Below(20000);
            const int tid = 100 + random.Below(20000);
            const char priority = "VDIWE"[random.Below(5)];
            n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), ids, uid, pid, tid);
            // The header reaches at most 56 bytes, with the uid column and a 15-letter tag. That
            // stays under the shortest target of 60, so Fill can give exactly target bytes; much
            // longer tags would break this.
            n += snprintf(line + n, sizeof(line) - static_cast<size_t>(n), " %c %-8s: ", priority,
                          tag);
            n = Fill(line, n, target, kWords, static_cast<int>(sizeof(kWords) / sizeof(*kWords)),
                     random);
        }
        fwrite(line, 1, static_cast<size_t>(n), out);
        written += static_cast<uint64_t>(n);
    }
    // Written after the size is reached, so the file ends somewhat larger than asked.
    if (bugreport) {
        fprintf(out,
                "------ 12.345s was the duration of 'SYSTEM LOG' ------\n"
                "------ SYSTEM PROPERTIES (getprop) ------\n"
                "[ro.build.version.release]: [15]\n"
                "[ro.product.model]: [GC1 Phone]\n"
                "------ 0.010s was the duration of 'SYSTEM PROPERTIES' ------\n");
    }
    // Closing flushes what is still in the buffer, so a failed write may show up only here.
    if (fclose(out) != 0) {
        fprintf(stderr, "gen_log: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
