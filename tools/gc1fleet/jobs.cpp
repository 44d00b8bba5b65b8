// The jobs: workers forked once, each reading the reports it is sent one at a time and sending each
// reading back over a socket, so that a report costs no fork.

#include "jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

constexpr int kOutOfMemory = 3;  // a worker's exit status when an allocation failed
// A worker reads at most this many reports before another takes its place, so that what its heap
// keeps from earlier reports cannot add up against a later one's memory limit.
constexpr int kReportsPerWorker = 64;

// A worker as the run sees it: a process forked once that reads the reports it is sent, one at a
// time. Paths go to it and readings come back over one socket, each as a frame: its length (4
// bytes, this machine's order), then its bytes.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string path;   // the report it reads; empty while it waits for one
    std::string bytes;  // what came back of that report's reading so far
    int reports = 0;    // reports it was sent
};

std::string Frame(std::string_view bytes) {
    const auto size = static_cast<uint32_t>(bytes.size());
    std::string frame(reinterpret_cast<const char*>(&size), sizeof(size));
    frame.append(bytes);
    return frame;
}

// Takes a whole frame off the front of bytes, if it holds one.
bool TakeFrame(std::string* bytes, std::string* frame) {
    uint32_t size;
    if (bytes->size() < sizeof(size)) return false;
    memcpy(&size, bytes->data(), sizeof(size));
    if (bytes->size() - sizeof(size) < size) return false;
    frame->assign(*bytes, sizeof(size), size);
    bytes->erase(0, sizeof(size) + size);
    return true;
}

// In a worker: the whole of size bytes, or false at the end of the run's socket.
bool ReadAll(int fd, char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) _exit(1);
        if (n == 0) {
            if (done == 0) return false;
            _exit(1);
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(1);
        done += static_cast<size_t>(n);
    }
}

// Reads the reports sent until the run closes its end of the socket.
[[noreturn]] void RunWorker(int fd) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (JobMemoryLimited()) {
        struct rlimit memory = {kJobMemory, kJobMemory};
        setrlimit(RLIMIT_AS, &memory);
    }
    uint32_t size;
    while (ReadAll(fd, reinterpret_cast<char*>(&size), sizeof(size))) {
        std::string path(size, '\0');
        if (!ReadAll(fd, path.data(), size)) _exit(1);
        std::string frame;
        try {
            frame = Frame(Encode(ReadReport(path)));
        } catch (const std::bad_alloc&) {
            _exit(kOutOfMemory);
        }
        WriteAll(fd, frame);
    }
    _exit(0);
}

// Forks a worker; false, with errno set, when it cannot.
bool Start(const std::vector<Worker>& others, Worker* worker) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        // Another worker's socket held open here would hide from it that the run closed its end.
        for (const Worker& other : others) close(other.fd);
        close(fds[0]);
        RunWorker(fds[1]);
    }
    const int error = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        errno = error;
        return false;
    }
    worker->pid = pid;
    worker->fd = fds[0];
    return true;
}

// Hands path to a worker. A worker that ended meanwhile is found by the poll: its socket ends.
void Send(Worker* worker, const std::string& path) {
    worker->path = path;
    ++worker->reports;
    const std::string frame = Frame(path);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = send(worker->fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// What the run records for a report that gave no reading.
Reading Failed(const std::string& path, const std::string& how) {
    Reading reading;
    reading.path = path;
    HashFile(path, &reading);
    reading.verdict = kUnreadable;
    reading.error = path + ": " + how;
    return reading;
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The reading of a report whose worker ended before it sent one.
Reading Lost(const std::string& path, int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        return Failed(path, "the reader crashed: signal " + std::to_string(signal) + " (" +
                                strsignal(signal) + ")");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemory) {
        return Failed(path, "the reader needed more than the " + std::to_string(kJobMemory >> 20) +
                                " MB a job may use");
    }
    return Failed(path, "the reader ended with status " +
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
    // last while the other workers have nothing left to read.
    std::vector<std::pair<uint64_t, size_t>> order;
    for (size_t i = 0; i < paths.size(); ++i) {
        struct stat st;
        const uint64_t size = stat(paths[i].c_str(), &st) == 0 ? st.st_size : 0;
        order.emplace_back(size, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    if (!paths.empty()) PrepareToRead();
    std::vector<Worker> workers;
    size_t next = 0;
    std::vector<Reading> finished;
    // Each waiting worker takes the next report, or ends when none is left or it has read its
    // share; workers start until there are as many as jobs or reports left. A report whose worker
    // cannot start counts as finished. The workers that end are reaped last, once the others
    // have their reports.
    auto assign = [&] {
        std::vector<pid_t> ending;
        for (size_t i = workers.size(); i-- > 0;) {
            Worker& worker = workers[i];
            if (!worker.path.empty()) continue;
            if (next < order.size() && worker.reports < kReportsPerWorker) {
                Send(&worker, paths[order[next++].second]);
                continue;
            }
            close(worker.fd);
            ending.push_back(worker.pid);
            workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
        }
        while (next < order.size() && static_cast<int>(workers.size()) < jobs) {
            const std::string& path = paths[order[next++].second];
            Worker worker;
            if (!Start(workers, &worker)) {
                finished.push_back(
                    Failed(path, std::string("cannot start a job: ") + strerror(errno)));
                continue;
            }
            Send(&worker, path);
            workers.push_back(std::move(worker));
        }
        for (pid_t pid : ending) Reap(pid);
    };
    std::vector<char> buffer(1 << 16);
    std::string frame;
    // Once no worker is left, every report was handed out: one that no worker could start for is
    // among the finished.
    assign();
    while (!workers.empty()) {
        std::vector<pollfd> polled;
        for (const Worker& worker : workers) polled.push_back({worker.fd, POLLIN, 0});
        if (poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = polled.size(); i-- > 0;) {
            if (polled[i].revents == 0) continue;
            Worker& worker = workers[i];
            const ssize_t n = read(worker.fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                worker.bytes.append(buffer.data(), static_cast<size_t>(n));
                if (!TakeFrame(&worker.bytes, &frame)) continue;
                Reading reading;
                if (Decode(frame, &reading)) {
                    finished.push_back(std::move(reading));
                } else {
                    finished.push_back(
                        Failed(worker.path, "the reader sent no reading it could read"));
                }
                worker.path.clear();
                continue;
            }
            // The worker ended, crashed or out of memory, before it sent its report's reading.
            close(worker.fd);
            const int status = Reap(worker.pid);
            if (!worker.path.empty()) finished.push_back(Lost(worker.path, status));
            workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // The workers that are done take their next reports before the readings are handed
        // over, so that no core waits while this process stores them.
        assign();
        for (Reading& reading : finished) done(std::move(reading));
        finished.clear();
    }
    for (Reading& reading : finished) done(std::move(reading));
}

}  // namespace gc1fleet
