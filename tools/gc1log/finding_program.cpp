// Runs --on-finding's program for each finding, one at a time.
#include "finding_program.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text.h"

// Spawns one child process per finding and reports how each ended. Offer starts a run at once when
// no child is alive and otherwise stores it; Poll and Drain reap the child and pass the next
// stored run to Start. They share mChild, which Start sets only after a successful spawn and
// Reaped puts back to -1. No thread or signal handler drives this, so a finished child stays
// unreaped until one of those calls.
extern char** environ;

namespace gc1log {

bool FindingProgram::Runnable(const std::string& path, std::string* why) {
    struct stat info;
    // A directory usually has execute permission too, so the file type is tested before access().
    if (stat(path.c_str(), &info) != 0) {
        *why = strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *why = "not a file";
    } else if (access(path.c_str(), X_OK) != 0) {
        *why = "not executable";
    } else {
        return true;
    }
    return false;
}

void FindingProgram::Offer(const std::string& kind, const std::string& file, uint64_t line,
                           const std::string& pid, const std::string& json) {
    Run run;
    run.environment = {"GC1_KIND=" + kind, "GC1_FILE=" + file, "GC1_LINE=" + std::to_string(line),
                       "GC1_PID=" + pid, "GC1_FINDING=" + json};
    run.what = file + ":" + std::to_string(line) + " (" + kind + ")";
    // Reaping first lets a child that has just ended free its place before this finding is judged.
    Poll();
    if (mChild < 0) {
        Start(std::move(run));
    } else if (mQueue.size() < kQueue) {
        mQueue.push_back(std::move(run));
        mFull = false;
    } else {
        ++mLeftOut;
        // One message per full spell: with one run alive and 16 waiting, the next finding is
        // counted and announced, the one after only counted, until a finding is queued again.
        if (!mFull) {
            *mOut << "gc1log: --on-finding: " << kQueue
                  << " findings wait already; the program is not run for " << run.what
                  << " nor for those after it while the queue is full\n"
                  << std::flush;
        }
        mFull = true;
    }
}

void FindingProgram::Start(Run run) {
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        // Inherited GC1_ variables are dropped so that no name appears twice in the child's
        // environment.
        if (strncmp(*e, "GC1_", 4) != 0) variables.emplace_back(*e);
    }
    for (std::string& v : run.environment) variables.push_back(std::move(v));
    std::vector<char*> envp;
    // Pointers are taken only once variables is complete, since growing it could move the strings
    // they point into.
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {mPath.data(), nullptr};
    pid_t child = -1;
    // posix_spawn returns the error number itself, so errno is not consulted.
    const int error = posix_spawn(&child, mPath.c_str(), nullptr, nullptr, argv, envp.data());
    if (error != 0) {
        *mOut << "gc1log: --on-finding " << mPath << ": cannot run it for " << run.what << ": "
              << strerror(error) << "\n"
              << std::flush;
        return;
    }
    mChild = child;
    mRunning = run.what;
}

void FindingProgram::Reaped(int status) {
    *mOut << "gc1log: --on-finding " << mPath << " for " << mRunning;
    if (WIFEXITED(status)) {
        *mOut << " exited " << WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        *mOut << " was killed by signal " << WTERMSIG(status);
    }
    *mOut << "\n" << std::flush;
    mChild = -1;
}

void FindingProgram::Poll() {
    while (mChild >= 0) {
        int status = 0;
        const pid_t done = waitpid(mChild, &status, WNOHANG);
        // With WNOHANG, 0 means the child is still running.
        if (done == 0) return;
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) status = 0;
        Reaped(status);
        if (mQueue.empty()) return;
        Run next = std::move(mQueue.front());
        mQueue.pop_front();
        Start(std::move(next));
    }
}

void FindingProgram::Drain() {
    for (;;) {
        // Blocks until the child ends; if a start fails, mChild stays -1 and the outer loop goes
        // on to the next run.
        while (mChild >= 0) {
            int status = 0;
            const pid_t done = waitpid(mChild, &status, 0);
            if (done < 0 && errno == EINTR) continue;
            Reaped(done < 0 ? 0 : status);
        }
        if (mQueue.empty()) break;
        Run next = std::move(mQueue.front());
        mQueue.pop_front();
        Start(std::move(next));
    }
    if (mLeftOut > 0) {
        *mOut << "gc1log: --on-finding: " << Plural(mLeftOut, "finding", "findings")
              << " left out while " << kQueue << " waited\n"
              << std::flush;
        // Zeroed so that the destructor's Drain does not repeat the message; leftOut() reads 0
        // from here.
        mLeftOut = 0;
    }
}

}  // namespace gc1log
