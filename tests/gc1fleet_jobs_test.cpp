// gc1fleet's jobs: which reports they start first, that a finished report's place is taken before
// its reading is handed over, so that storing it keeps no core waiting, and that a worker reads
// report after report, with a crash costing only the report it read.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "jobs.h"

namespace {

class Gc1fleetJobs : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "gc1fleet_jobs.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        mDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    // A log of size bytes that the reader takes for no report of the library.
    std::string Write(const std::string& name, size_t size) {
        const std::string path = mDir + "/" + name;
        std::ofstream(path) << std::string(size, 'x');
        return path;
    }

    std::string mDir;
};

// The children of this process, reaped or not, read from /proc.
std::string Children() {
    const long tid = syscall(SYS_gettid);
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/children");
    std::string text;
    std::getline(file, text);
    return text;
}

TEST_F(Gc1fleetJobs, LargestReportsStartFirst) {
    struct Case {
        std::vector<size_t> sizes;
        std::vector<size_t> expected;  // indexes into sizes, in the order read
    };
    const Case cases[] = {
        {{10, 3000, 200}, {1, 2, 0}},
        {{5, 5, 900, 5}, {2, 0, 1, 3}},  // equal sizes keep the order given
        {{0, 1}, {1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            paths.push_back(Write(
                "r" + std::to_string(paths.size()) + "-" + std::to_string(c.sizes[i]), c.sizes[i]));
        }
        std::vector<std::string> read;
        gc1fleet::RunJobs(paths, 1, [&](gc1fleet::Reading r) { read.push_back(r.path); });
        std::vector<std::string> expected;
        for (size_t i : c.expected) expected.push_back(paths[i]);
        EXPECT_EQ(read, expected);
        for (const std::string& path : paths) unlink(path.c_str());
    }
}

TEST_F(Gc1fleetJobs, NextJobRunsWhileAReadingIsHandedOver) {
    const std::vector<std::string> paths = {Write("a", 300), Write("b", 200), Write("c", 100)};
    std::vector<std::string> childrenSeen;
    gc1fleet::RunJobs(paths, 1, [&](gc1fleet::Reading) { childrenSeen.push_back(Children()); });
    ASSERT_EQ(childrenSeen.size(), 3u);
    EXPECT_NE(childrenSeen[0], "") << "no job ran while the first reading was handed over";
    EXPECT_EQ(childrenSeen[1], childrenSeen[0]) << "each report was read by a process of its own";
    EXPECT_EQ(childrenSeen[2], "") << "a job was left running after the last";
}

TEST_F(Gc1fleetJobs, AWorkerReadsItsShareThenAnotherTakesOver) {
    std::vector<std::string> paths;
    for (int i = 0; i < 70; ++i) paths.push_back(Write("r" + std::to_string(i), 1000 - i));
    std::set<std::string> workers;
    size_t handed = 0;
    gc1fleet::RunJobs(paths, 1, [&](gc1fleet::Reading) {
        if (++handed < paths.size()) workers.insert(Children());
    });
    EXPECT_EQ(handed, paths.size());
    EXPECT_EQ(workers.size(), 2u) << "64 reports to a worker, then a new one";
}

// Each worker holds only its own socket: one holding another's would keep that one from seeing
// the run close its end, and the run would wait for it for ever.
TEST_F(Gc1fleetJobs, SeveralWorkersReadEachReportOnceAndAllEnd) {
    std::vector<std::string> paths;
    for (int i = 0; i < 7; ++i) paths.push_back(Write("r" + std::to_string(i), 100 + i));
    std::multiset<std::string> read;
    gc1fleet::RunJobs(paths, 3, [&](gc1fleet::Reading r) { read.insert(r.path); });
    EXPECT_EQ(read, std::multiset<std::string>(paths.begin(), paths.end()));
    EXPECT_EQ(Children(), "");
}

TEST_F(Gc1fleetJobs, ACrashCostsOnlyTheReportBeingRead) {
    // As the platform's formatter prints it in threadtime.
    const std::string log = "05-01 10:00:00.000  1234  1234 I CameraService: open camera 0\n";
    std::vector<std::string> paths;
    for (const char* name : {"a", "crash", "c", "d"}) {
        paths.push_back(mDir + "/" + name);
        std::ofstream(paths.back()) << log;
    }
    setenv("GC1FLEET_CRASH_ON", "crash", 1);
    std::vector<gc1fleet::Reading> readings;
    gc1fleet::RunJobs(paths, 1, [&](gc1fleet::Reading r) { readings.push_back(std::move(r)); });
    unsetenv("GC1FLEET_CRASH_ON");
    ASSERT_EQ(readings.size(), 4u);
    for (const gc1fleet::Reading& r : readings) {
        SCOPED_TRACE(r.path);
        if (r.path == paths[1]) {
            EXPECT_EQ(r.verdict, gc1fleet::kUnreadable);
            EXPECT_NE(r.error.find("the reader crashed: signal 11"), std::string::npos) << r.error;
        } else {
            EXPECT_EQ(r.verdict, gc1fleet::kNoLibraryLines) << r.error;
        }
    }
}

}  // namespace
