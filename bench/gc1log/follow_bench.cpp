// gc1log --follow's benchmark: its memory over a long stream, and how soon a finding is said
// after the line that shows it.
//
//   follow_bench GC1LOG memory LINES   pipes LINES lines of a healthy session (a frame each 33 ms
//                                      of the phone's time, nine lines of other tags around
//                                      each) into gc1log --follow - as fast as it reads, and
//                                      prints its peak resident set
//   follow_bench GC1LOG latency COUNT  feeds lines at the phone's pace (30 frames a second and
//                                      the other lines with them) with COUNT stalls, each ended
//                                      by the watchdog's recovery line, and prints the time from
//                                      writing each recovery line to reading its finding:
//                                      median and worst
//
// Figures are printed, never judged: the test command asserts no timing.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid;
    int in;   // its standard input
    int out;  // its standard output
};

Child Start(const char* gc1log) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) exit(2);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl(gc1log, gc1log, "--follow", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    return {pid, in[1], out[0]};
}

std::string Time(int64_t ms) {
    char text[40];
    snprintf(text, sizeof(text), "12-23 %02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000 % 24),
             static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
             static_cast<int>(ms % 1000));
    return text;
}

// One frame's lines at ms: the check and the result of reqId, and nine lines of other tags.
std::string Frame(int64_t ms, int64_t reqId) {
    const std::string at = Time(ms);
    std::string lines;
    for (int i = 0; i < 9; ++i) {
        lines += at + "   900   901 I CameraService: preview stream running, buffer " +
                 std::to_string(reqId * 9 + i) + " queued to the display\n";
    }
    const std::string lib = at + "  1234  1251 D ZovAZORora: ";
    lines +=
        lib + "[CheckGC1Status] [CheckGC1Status] egStatus value: 0, mSessionId 3, mUiMode 31\n";
    lines += lib + "[Update3AParametersToASICHAL] [Update3AParametersToASICHAL] resultReqId: " +
             std::to_string(reqId) + " update to ASICHAL\n";
    return lines;
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) exit(2);
        done += static_cast<size_t>(n);
    }
}

int Memory(const char* gc1log, int64_t lines) {
    Child child = Start(gc1log);
    std::thread drain([&] {
        char buffer[4096];
        while (read(child.out, buffer, sizeof(buffer)) > 0) {
        }
    });
    const auto start = Clock::now();
    std::string chunk;
    int64_t ms = 36000000;
    int64_t written = 0;
    for (int64_t reqId = 0; written < lines; ++reqId) {
        chunk += Frame(ms, reqId);
        written += 11;
        ms += 33;
        if (chunk.size() > (1 << 16)) {
            WriteAll(child.in, chunk);
            chunk.clear();
        }
    }
    WriteAll(child.in, chunk);
    close(child.in);
    int status = 0;
    rusage usage;
    wait4(child.pid, &status, 0, &usage);
    drain.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("follow memory: %" PRId64
           " lines in %.1f s (%.0f lines/s), peak resident set %ld kB, "
           "exit %d\n",
           written, seconds, static_cast<double>(written) / seconds, usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 && usage.ru_maxrss < 64 * 1024 ? 0 : 1;
}

int Latency(const char* gc1log, int count) {
    Child child = Start(gc1log);
    std::vector<double> latencies;
    std::string said;
    int64_t ms = 36000000;
    int64_t reqId = 0;
    const auto phoneFrame = std::chrono::microseconds(33333);
    auto next = Clock::now();
    for (int stall = 0; stall < count; ++stall) {
        // A second of frames at the phone's pace, then the watchdog's recovery 2 s later.
        for (int i = 0; i < 30; ++i) {
            WriteAll(child.in, Frame(ms, reqId++));
            ms += 33;
            next += phoneFrame;
            std::this_thread::sleep_until(next);
        }
        ms += 2000;
        const std::string recovery = Time(ms) +
                                     "  1234  1274 D ZovAZORora: [TimeoutLoop] [TimeoutLoop] "
                                     "NotifyGC1Recovery !!!\n";
        const auto written = Clock::now();
        WriteAll(child.in, recovery);
        const size_t before = said.size();
        while (said.find(": recovery: ", before) == std::string::npos) {
            char buffer[4096];
            const ssize_t n = read(child.out, buffer, sizeof(buffer));
            if (n <= 0) return 2;
            said.append(buffer, static_cast<size_t>(n));
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - written).count());
        said.erase(0, said.rfind('\n') == std::string::npos ? 0 : said.rfind('\n') + 1);
        next = Clock::now();
    }
    close(child.in);
    char buffer[4096];
    while (read(child.out, buffer, sizeof(buffer)) > 0) {
    }
    waitpid(child.pid, nullptr, 0);
    std::sort(latencies.begin(), latencies.end());
    printf(
        "follow latency: %d findings, from the recovery line written to its finding read: "
        "median %.2f ms, worst %.2f ms\n",
        count, latencies[latencies.size() / 2], latencies.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: follow_bench GC1LOG memory LINES | GC1LOG latency COUNT\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int64_t n = strtoll(argv[3], nullptr, 10);
    if (strcmp(argv[2], "memory") == 0 && n > 0) return Memory(argv[1], n);
    if (strcmp(argv[2], "latency") == 0 && n > 0) return Latency(argv[1], static_cast<int>(n));
    fprintf(stderr, "usage: follow_bench GC1LOG memory LINES | GC1LOG latency COUNT\n");
    return 2;
}
