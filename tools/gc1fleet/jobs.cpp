// The jobs: fork, read one report in the child, send the reading back through a pipe.

#include "jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GC1FLEET_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define GC1FLEET_SANITIZED 1
#endif
#endif

namespace gc1fleet {
namespace {

constexpr int kOutOfMemory = 3;  // a job's exit status when an allocation failed

struct Job {
    pid_t pid = -1;
    int fd = -1;
    std::string path;
    std::string bytes;
};

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(1);
        done += static_cast<size_t>(n);
    }
}

[[noreturn]] void RunChild(const std::string& path, int fd) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (JobMemoryLimited()) {
        struct rlimit memory = {kJobMemory, kJobMemory};
        setrlimit(RLIMIT_AS, &memory);
    }
    std::string bytes;
    try {
        bytes = Encode(ReadReport(path));
    } catch (const std::bad_alloc&) {
        _exit(kOutOfMemory);
    }
    WriteAll(fd, bytes);
    _exit(0);
}

Job Start(const std::string& path) {
    Job job;
    job.path = path;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return job;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunChild(path, fds[1]);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return job;
    }
    job.pid = pid;
    job.fd = fds[0];
    return job;
}

// What the run records for a job that gave no result.
Reading Failed(const std::string& path, const std::string& how) {
    Reading reading;
    reading.path = path;
    HashFile(path, &reading);
    reading.verdict = kUnreadable;
    reading.error = path + ": " + how;
    return reading;
}

// Reaps a job whose pipe reached its end.
Reading Finish(Job& job) {
    int status = 0;
    while (waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Reading reading;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && Decode(job.bytes, &reading)) {
        return reading;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return Failed(job.path, "the reader crashed: signal " + std::to_string(signal) + " (" +
                                    strsignal(signal) + ")");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemory) {
        return Failed(job.path, "the reader needed more than the " +
                                    std::to_string(kJobMemory >> 20) + " MB a job may use");
    }
    return Failed(job.path, "the reader ended with status " +
                                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                " and no reading");
}

}  // namespace

bool JobMemoryLimited() {
#ifdef GC1FLEET_SANITIZED
    return false;
#else
    return true;
#endif
}

void RunJobs(const std::vector<std::string>& paths, int jobs,
             const std::function<void(Reading)>& done) {
    // The largest reports first, so that the run does not end waiting on a large one started
    // last while the other jobs have nothing left to read.
    std::vector<std::pair<uint64_t, size_t>> order;
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st;
        const uint64_t size = stat(paths[i].c_str(), &st) == 0 ? st.st_size : 0;
        order.emplace_back(size, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    if (!paths.empty()) PrepareToRead();
    std::vector<Job> running;
    size_t next = 0;
    std::vector<Reading> finished;
    // Starts jobs up to the limit; a job that cannot start counts as finished.
    auto fill = [&] {
        while (next < order.size() && static_cast<int>(running.size()) < jobs) {
            Job job = Start(paths[order[next++].second]);
            if (job.pid < 0) {
                finished.push_back(
                    Failed(job.path, std::string("cannot start a job: ") + strerror(errno)));
                continue;
            }
            running.push_back(std::move(job));
        }
    };
    std::vector<char> buffer(1 << 16);
    while (next < order.size() || !running.empty()) {
        fill();
        std::vector<Job> ended;  // their pipes closed, the children not reaped yet
        std::vector<pollfd> polled;
        for (const Job& job : running) polled.push_back({job.fd, POLLIN, 0});
        if (!running.empty() && poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = polled.size(); i-- > 0;) {
            if (polled[i].revents == 0) continue;
            Job& job = running[i];
            const ssize_t n = read(job.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                job.bytes.append(buffer.data(), static_cast<size_t>(n));
                continue;
            }
            close(job.fd);
            ended.push_back(std::move(job));
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // The jobs that take the ended ones' places start before those are reaped (a child's
        // exit takes a while after it closes its pipe) and their readings are handed over, so
        // that no core waits while this process reaps and stores them.
        fill();
        for (Job& job : ended) finished.push_back(Finish(job));
        for (Reading& reading : finished) done(std::move(reading));
        finished.clear();
    }
    for (Reading& reading : finished) done(std::move(reading));
}

}  // namespace gc1fleet
