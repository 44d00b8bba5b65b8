// Reading one report in a job: its identity and content hash, gc1log's analysis of it, and what
// the fleet's figures need beyond gc1log's report (the armed time, every gap), collected by an
// event sink of our own rather than by the session model.

#include "reading.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analysis.h"

namespace gc1fleet {
namespace {

// Per process: the armed time, from each arming to the stop or recovery that ends it (or the
// process's last line); time going back is not counted.
class FleetSink : public gc1log::EventSink {
public:
    // The running state of one process between its events. lastUs is the time of its last timed
    // event, armed or not, and holds nothing until hasTime is set, so the first timed event can
    // never add a stretch measured from zero.
    struct Armed {
        bool armed = false;
        bool hasTime = false;
        int64_t lastUs = 0;
        int64_t armedUs = 0;
    };

    // Time is added under the state left by the earlier events, and only then does this event
    // change that state. So the stretch up to a stop counts and the one before an arming does not.
    // Arming at 1000000, a refresh at 1500000 and a stop at 1700000 give armedUs 500000 + 200000 =
    // 700000; an event at 5000000 then adds nothing.
    void OnEvent(const gc1log::Process& process, const gc1log::Event& event) override {
        Armed& state = mArmed[process.id];
        if (event.hasTime) {
            if (state.armed && state.hasTime && event.timeUs > state.lastUs) {
                state.armedUs += event.timeUs - state.lastUs;
            }
            state.hasTime = true;
            // This moves even when time went back, so counting goes on from the new time: armed
            // events at 5 s, 3 s and 4 s add one second, from 3 to 4.
            state.lastUs = event.timeUs;
        }
        const bool recovery = event.kind == gc1log::EventKind::kRecovery;
        // A negative gapUs means the event has no gap. The division drops the part of a
        // millisecond, so 1999 us is counted under 1.
        if (event.refresh && event.gapUs >= 0) ++mGaps[event.gapUs / 1000];
        if (recovery && event.gapUs >= 0) ++mRecoveryGaps[event.gapUs / 1000];
        if (event.arming) state.armed = true;
        // Tested after arming, so an event that is both leaves the process disarmed.
        if (event.stop || recovery) state.armed = false;
    }

    // The three maps are cleared together, so that armed times and gaps come from the same run of
    // events.
    void Restart() override {
        mArmed.clear();
        mGaps.clear();
        mRecoveryGaps.clear();
    }

    // Keyed by the process id that ReadReport looks up again from the session model.
    std::map<int, Armed> mArmed;
    std::map<int64_t, uint64_t> mGaps;
    std::map<int64_t, uint64_t> mRecoveryGaps;
};

}  // namespace

void PrepareToRead() {
    // OpenSSL reads its configuration and registers its algorithms on first use; done here once,
    // it is inherited by every job forked after, instead of taking each of them a millisecond.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    // Nothing is hashed here: setting up a SHA-256 digest is enough to make OpenSSL find the
    // algorithm, and the context is then dropped.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
}

// The digits are appended to reading->hash, so it must come in empty; it stays empty on each
// failure. Size and time are taken from the open descriptor, not the path, so they belong to the
// same file as the bytes hashed, even if the path is replaced meanwhile.
bool HashFile(const std::string& path, Reading* reading) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reading->error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    struct stat st;
    // A directory can be opened for reading without an error, so the type is checked before the
    // first read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reading->error = path + ": not a regular file";
        close(fd);
        return false;
    }
    reading->size = static_cast<uint64_t>(st.st_size);
    // The cast comes first so that the product is made in 64 bits; seconds times a thousand
    // million do not fit in 32.
    reading->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::unique_ptr<char[]> buffer(new char[1 << 20]);
    ssize_t n;
    // The file goes through in pieces of at most 1 MiB, so memory use does not grow with its size.
    // Both the end (0) and a failure (-1) leave the loop; they are told apart after the close.
    while ((n = read(fd, buffer.get(), 1 << 20)) > 0) {
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(n));
    }
    // Kept before close, which may set errno itself.
    const int readErrno = errno;
    close(fd);
    if (n < 0) {
        reading->error = path + ": cannot read: " + strerror(readErrno);
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    static const char kHex[] = "0123456789abcdef";
    // Two digits a byte, the high half first: 0xa7 becomes "a7", and the 32 bytes of SHA-256
    // become 64 characters.
    for (unsigned int i = 0; i < size; ++i) {
        reading->hash += kHex[digest[i] >> 4];
        reading->hash += kHex[digest[i] & 15];
    }
    return true;
}

namespace {

// The name must equal the whole path or all that follows its last slash: lab/r001.zip is matched
// by "lab/r001.zip" and "r001.zip", not by "001.zip". Unset or empty matches no file.
bool CrashWanted(const std::string& path) {
    const char* name = getenv("GC1FLEET_CRASH_ON");
    if (name == nullptr || *name == '\0') return false;
    const size_t slash = path.rfind('/');
    return path == name || path.substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

// A number is decimal digits and one space; a text is its length as such a number, then its bytes
// with nothing after them. "abc" and then 7 give "3 abc7 ". The length lets a text hold spaces,
// line ends or zero bytes without escaping.
class Writer {
public:
    void Num(int64_t value) {
        mOut += std::to_string(value);
        mOut += ' ';
    }
    void Str(std::string_view text) {
        Num(static_cast<int64_t>(text.size()));
        mOut.append(text);
    }
    std::string mOut;
};

// Reads what Writer wrote, in the same order. It keeps only a view, so the bytes must outlive it.
class Parser {
public:
    explicit Parser(std::string_view bytes) : mBytes(bytes) {}
    // The value is read as a signed 64-bit number and cast to the field's type. As unsigned fields
    // were cast to int64_t when written, the cast here brings the same value back, even one above
    // the signed range.
    template <typename T>
    bool Num(T* value) {
        const size_t end = mBytes.find(' ', mPos);
        // Twenty characters is the longest 64-bit number, -9223372036854775808. A missing space,
        // an empty number or a longer one is refused, and mPos stays where it was.
        if (end == std::string_view::npos || end == mPos || end - mPos > 20) return false;
        const std::string text(mBytes.substr(mPos, end - mPos));
        char* stop = nullptr;
        const long long n = strtoll(text.c_str(), &stop, 10);
        if (*stop != '\0') return false;
        *value = static_cast<T>(n);
        mPos = end + 1;
        return true;
    }
    bool Str(std::string* text) {
        int64_t size = 0;
        // mPos never passes the end, so the subtraction cannot wrap. The negative size is ruled
        // out before the cast, which would make it huge.
        if (!Num(&size) || size < 0 || static_cast<uint64_t>(size) > mBytes.size() - mPos) {
            return false;
        }
        *text = std::string(mBytes.substr(mPos, static_cast<size_t>(size)));
        mPos += static_cast<size_t>(size);
        return true;
    }
    bool AtEnd() const { return mPos == mBytes.size(); }

private:
    std::string_view mBytes;
    size_t mPos = 0;
};

}  // namespace

// Each early return hands back what is known so far. When hashing fails, the verdict keeps its
// default of unreadable and error has the reason.
Reading ReadReport(const std::string& path) {
    Reading reading;
    reading.path = path;
    reading.waitMs = gc1log::Options().waitMs;
    if (CrashWanted(path)) {
        // As a fault of the reader would end it: by the signal, whatever handlers a sanitizer set.
        signal(SIGSEGV, SIG_DFL);
        raise(SIGSEGV);
    }
    if (!HashFile(path, &reading)) return reading;

    FleetSink sink;
    const gc1log::Analysis analysis = gc1log::Analyze({path}, gc1log::AnalysisOptions(), &sink);
    reading.verdict = gc1log::VerdictName(analysis.verdict);
    // The sentence steps in when there is no error text, so it is the verdict, not a filled error,
    // that tells whether the report could be read.
    reading.error = !analysis.error.empty() ? analysis.error : analysis.sentence;
    const gc1log::LogSummary& summary = analysis.summary;
    if (!summary.inputs.empty()) {
        const gc1log::InputFormat& input = summary.inputs[0];
        reading.fingerprint = input.fingerprint;
        reading.model = input.model;
        reading.androidVersion = input.androidVersion;
        reading.dumpstateTime = input.dumpstateTime;
    }
    if (!summary.waitMs.empty()) reading.waitMs = summary.waitMs[0];
    reading.lines = summary.lines;
    // Without a session model there are no processes or findings to copy, and the sink's gaps are
    // left out too.
    if (analysis.model == nullptr) return reading;
    const gc1log::SessionModel& model = *analysis.model;
    reading.libraryLines = model.libraryLines();
    for (const gc1log::Process& p : model.processes()) {
        ProcessReading process;
        process.process = p.id;
        process.boot = p.boot;
        process.hasPid = p.hasPid;
        process.pid = p.pid;
        process.libraryLines = p.libraryLines;
        process.frames = p.frames;
        process.recordsForwarded = p.recordsForwarded;
        process.armings = p.armings;
        process.refreshes = p.refreshes;
        process.recoveries = p.recoveries;
        process.streamOffs = p.streamOffs;
        process.mostWatchdogs = p.mostWatchdogs;
        // The negative case is kept apart because -1 / 1000 is 0 in integer division, which would
        // turn "no gap" into a gap of no length.
        process.longestGapMs = p.longestGapUs < 0 ? -1 : p.longestGapUs / 1000;
        // A process the sink saw no event of keeps armedMs at 0. The sum is divided once at the
        // end: three stretches of 600 us give 1800 us and so 1 ms, where dividing each would give
        // 0.
        auto armed = sink.mArmed.find(p.id);
        if (armed != sink.mArmed.end()) process.armedMs = armed->second.armedUs / 1000;
        reading.processes.push_back(process);
    }
    for (const gc1log::Finding& f : model.findings()) {
        FindingReading finding;
        finding.kind = f.kind;
        finding.line = f.line;
        finding.process = f.process;
        finding.gapMs = f.gapMs;
        finding.hasReqId = f.hasReqId;
        finding.reqId = f.reqId;
        finding.message = f.message;
        reading.findings.push_back(std::move(finding));
    }
    reading.gaps = std::move(sink.mGaps);
    reading.recoveryGaps = std::move(sink.mRecoveryGaps);
    return reading;
}

// The order of the fields is the whole format: there are no names or version in it, so a field
// added or moved here must be added or moved in Decode too. Each list is preceded by its count.
std::string Encode(const Reading& r) {
    Writer w;
    for (const std::string* text : {&r.path, &r.hash, &r.verdict, &r.error, &r.fingerprint,
                                    &r.model, &r.androidVersion, &r.dumpstateTime}) {
        w.Str(*text);
    }
    w.Num(static_cast<int64_t>(r.size));
    w.Num(r.mtimeNs);
    w.Num(r.waitMs);
    w.Num(static_cast<int64_t>(r.lines));
    w.Num(static_cast<int64_t>(r.libraryLines));
    w.Num(static_cast<int64_t>(r.processes.size()));
    for (const ProcessReading& p : r.processes) {
        for (int64_t n :
             {int64_t{p.process}, int64_t{p.boot}, int64_t{p.hasPid}, int64_t{p.pid},
              static_cast<int64_t>(p.libraryLines), static_cast<int64_t>(p.frames),
              static_cast<int64_t>(p.recordsForwarded), static_cast<int64_t>(p.armings),
              static_cast<int64_t>(p.refreshes), static_cast<int64_t>(p.recoveries),
              static_cast<int64_t>(p.streamOffs), p.mostWatchdogs, p.longestGapMs, p.armedMs}) {
            w.Num(n);
        }
    }
    w.Num(static_cast<int64_t>(r.findings.size()));
    for (const FindingReading& f : r.findings) {
        w.Str(f.kind);
        w.Str(f.message);
        for (int64_t n :
             {static_cast<int64_t>(f.line), f.process, f.gapMs, int64_t{f.hasReqId}, f.reqId}) {
            w.Num(n);
        }
    }
    for (const auto* gaps : {&r.gaps, &r.recoveryGaps}) {
        w.Num(static_cast<int64_t>(gaps->size()));
        for (const auto& [ms, count] : *gaps) {
            w.Num(ms);
            w.Num(static_cast<int64_t>(count));
        }
    }
    return w.mOut;
}

// Fields are filled in as they are read, so after false *r may be half filled. The gap maps are
// added to, not cleared, so *r should come in fresh.
bool Decode(std::string_view bytes, Reading* r) {
    Parser p(bytes);
    for (std::string* text : {&r->path, &r->hash, &r->verdict, &r->error, &r->fingerprint,
                              &r->model, &r->androidVersion, &r->dumpstateTime}) {
        if (!p.Str(text)) return false;
    }
    size_t processes = 0;
    // A process takes far more than one byte, so a count above the number of bytes must be wrong.
    // It is refused before resize could ask for the memory; a negative count, cast to size_t, is
    // huge and fails the same test.
    if (!p.Num(&r->size) || !p.Num(&r->mtimeNs) || !p.Num(&r->waitMs) || !p.Num(&r->lines) ||
        !p.Num(&r->libraryLines) || !p.Num(&processes) || processes > bytes.size()) {
        return false;
    }
    r->processes.resize(processes);
    for (ProcessReading& q : r->processes) {
        if (!p.Num(&q.process) || !p.Num(&q.boot) || !p.Num(&q.hasPid) || !p.Num(&q.pid) ||
            !p.Num(&q.libraryLines) || !p.Num(&q.frames) || !p.Num(&q.recordsForwarded) ||
            !p.Num(&q.armings) || !p.Num(&q.refreshes) || !p.Num(&q.recoveries) ||
            !p.Num(&q.streamOffs) || !p.Num(&q.mostWatchdogs) || !p.Num(&q.longestGapMs) ||
            !p.Num(&q.armedMs)) {
            return false;
        }
    }
    size_t findings = 0;
    if (!p.Num(&findings) || findings > bytes.size()) return false;
    r->findings.resize(findings);
    for (FindingReading& f : r->findings) {
        if (!p.Str(&f.kind) || !p.Str(&f.message) || !p.Num(&f.line) || !p.Num(&f.process) ||
            !p.Num(&f.gapMs) || !p.Num(&f.hasReqId) || !p.Num(&f.reqId)) {
            return false;
        }
    }
    for (auto* gaps : {&r->gaps, &r->recoveryGaps}) {
        size_t n = 0;
        if (!p.Num(&n) || n > bytes.size()) return false;
        for (size_t i = 0; i < n; ++i) {
            int64_t ms = 0;
            uint64_t count = 0;
            if (!p.Num(&ms) || !p.Num(&count)) return false;
            (*gaps)[ms] = count;
        }
    }
    // Bytes left over mean that writer and reader disagree on the fields, so they fail the whole
    // decoding.
    return p.AtEnd();
}

}  // namespace gc1fleet
