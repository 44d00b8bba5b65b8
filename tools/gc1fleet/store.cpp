// The store's schema and its reads and writes.

#include "store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace gc1fleet {
namespace {

// 2: each unreadable report counts as its own in counted_reports; the nights.
constexpr int kSchemaVersion = 2;
constexpr int kOldestSchema = 1;  // the oldest store this version brings up to its own

// The hint in brackets is added just for a higher schema: a found 3 against this 2 reads "a store
// of schema 3, not this gc1fleet's 2 (written by a newer gc1fleet)", while a found 0 or -1 ends
// after the number.
std::string OtherSchema(const std::string& path, int found) {
    return path + ": a store of schema " + std::to_string(found) + ", not this gc1fleet's " +
           std::to_string(kSchemaVersion) +
           (found > kSchemaVersion ? " (written by a newer gc1fleet)" : "");
}

// What brings a store of schema n - 1 to schema n, before kSchema adds what is missing.
constexpr const char* kMigrations[kSchemaVersion + 1] = {
    "",
    "",
    "DROP VIEW IF EXISTS counted_reports;",
};

// Open runs this whole script each time, so everything in it is IF NOT EXISTS. A changed
// definition here therefore does not reach a store that already has the object, unless an entry of
// kMigrations drops or alters the old one first. night_reports names reports by path and not by a
// foreign key, so a night keeps its list when a report's row is deleted or replaced. The view
// keeps one path per content: of a.txt and b.txt with the same sha256, a.txt alone is counted.
constexpr char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS reports (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    sha256 TEXT,
    reader_version TEXT NOT NULL,
    verdict TEXT NOT NULL,
    error TEXT,
    fingerprint TEXT NOT NULL,
    model TEXT NOT NULL,
    android_version TEXT NOT NULL,
    dumpstate_time TEXT NOT NULL,
    wait_ms INTEGER NOT NULL,
    lines INTEGER NOT NULL,
    library_lines INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS reports_sha256 ON reports(sha256);
CREATE TABLE IF NOT EXISTS processes (
    report_id INTEGER NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
    process INTEGER NOT NULL,
    boot INTEGER NOT NULL,
    pid INTEGER,
    library_lines INTEGER NOT NULL,
    frames INTEGER NOT NULL,
    records_forwarded INTEGER NOT NULL,
    armings INTEGER NOT NULL,
    refreshes INTEGER NOT NULL,
    recoveries INTEGER NOT NULL,
    stream_offs INTEGER NOT NULL,
    most_watchdogs INTEGER NOT NULL,
    longest_gap_ms INTEGER,
    armed_ms INTEGER NOT NULL,
    PRIMARY KEY (report_id, process)
);
CREATE TABLE IF NOT EXISTS findings (
    report_id INTEGER NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    line INTEGER NOT NULL,
    process INTEGER NOT NULL,
    gap_ms INTEGER,
    request_id INTEGER,
    message TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS findings_report ON findings(report_id);
CREATE TABLE IF NOT EXISTS gaps (
    report_id INTEGER NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
    ended_in_recovery INTEGER NOT NULL,
    gap_ms INTEGER NOT NULL,
    count INTEGER NOT NULL,
    PRIMARY KEY (report_id, ended_in_recovery, gap_ms)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS nights (
    id INTEGER PRIMARY KEY,
    label TEXT NOT NULL UNIQUE,
    recorded TEXT NOT NULL,
    reader_version TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS night_reports (
    night_id INTEGER NOT NULL REFERENCES nights(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    PRIMARY KEY (night_id, path)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS night_figures (
    night_id INTEGER NOT NULL REFERENCES nights(id) ON DELETE CASCADE,
    fingerprint TEXT,
    model TEXT,
    reports INTEGER NOT NULL,
    unreadable INTEGER NOT NULL,
    no_library_lines INTEGER NOT NULL,
    armed_ms INTEGER NOT NULL,
    recoveries INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS night_figures_night ON night_figures(night_id);
CREATE TABLE IF NOT EXISTS night_findings (
    night_id INTEGER NOT NULL REFERENCES nights(id) ON DELETE CASCADE,
    fingerprint TEXT,
    model TEXT,
    kind TEXT NOT NULL,
    count INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS night_findings_night ON night_findings(night_id);
CREATE VIEW IF NOT EXISTS counted_reports AS
    SELECT * FROM reports
    WHERE path IN (SELECT min(path) FROM reports GROUP BY
                   CASE WHEN sha256 IS NULL OR verdict = 'unreadable' THEN path ELSE sha256 END);
)";

// Ties a prepared statement to its scope, so that the early returns below leave none behind. That
// matters at the end, too: sqlite3_close refuses to close a connection that still has statements.
struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Gives a null Statement when the SQL does not compile, for instance when a table is missing. The
// reason stays on the connection, where Remember or Fail picks it up, so the result must be
// checked before another call on the connection replaces it.
Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return Statement(statement);
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so the string may change or go before the step.
// An empty string is bound as empty text, not as NULL; callers that want NULL leave the parameter
// unbound.
void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Fills consecutive parameters, which SQLite numbers from 1: a first of 12 with three values sets
// 12, 13 and 14. The order of the list must follow the order of the columns in the INSERT.
void BindInts(sqlite3_stmt* s, int first, std::initializer_list<int64_t> values) {
    for (int64_t value : values) sqlite3_bind_int64(s, first++, value);
}

// NULL and empty text both come back as an empty string; a caller that must tell them apart asks
// for sqlite3_column_type. Columns count from 0, unlike parameters. The length is asked for after
// the text, since it is the length of the text form, and with it the string keeps any NUL bytes
// inside.
std::string Text(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

// A night's figures by where they belong: the fleet's (no fingerprint, stored as NULL), a
// build's (no model) or a device's.
struct Scope {
    // Pointers into the caller's Night, not copies: the night must stay unchanged while its scopes
    // are in use. A null pointer stands for NULL in the column, which differs from a build whose
    // fingerprint is an empty string.
    const std::string* fingerprint = nullptr;
    const std::string* model = nullptr;
    const Figures* figures = nullptr;
};

// Takes two parameters, first for the fingerprint and first + 1 for the model; FiguresOf reads the
// same pair of columns back.
void BindScope(sqlite3_stmt* s, int first, const Scope& scope) {
    for (const std::string* text : {scope.fingerprint, scope.model}) {
        if (text != nullptr) {
            BindText(s, first, *text);
        } else {
            // NULL must be bound outright, because a reset keeps the old bindings. SaveNight
            // writes a build's devices and then the next build with the same statement: without
            // this, that build's row would carry the last device's model and be read back as a
            // device.
            sqlite3_bind_null(s, first);
        }
        ++first;
    }
}

// The figures of the scope of columns first and first + 1 in night.
Figures* FiguresOf(Night* night, sqlite3_stmt* s, int first) {
    // A NULL fingerprint means the whole fleet. An empty one is not NULL and goes on to be looked
    // up as a build of its own.
    if (sqlite3_column_type(s, first) == SQLITE_NULL) return &night->total;
    const std::string fingerprint = Text(s, first);
    auto build = std::find_if(night->builds.begin(), night->builds.end(),
                              [&](const Build& b) { return b.fingerprint == fingerprint; });
    // Builds are made as their first row turns up, so rows may come in any order. Adding one may
    // move the others in memory: a pointer this function returned earlier must not be used after a
    // later call.
    if (build == night->builds.end()) {
        build = night->builds.insert(night->builds.end(), Build());
        build->fingerprint = fingerprint;
    }
    if (sqlite3_column_type(s, first + 1) == SQLITE_NULL) return &build->figures;
    return &build->devices[Text(s, first + 1)];
}

}  // namespace

// Turns an SQLite code into a sentence that says what to do. The code may be an extended one,
// whose low byte is the primary code: SQLITE_IOERR_READ is 266, and 266 & 0xff gives 10,
// SQLITE_IOERR. The switch thus needs one case per family, while sqlite3_errstr gets the full
// code.
std::string StoreTrouble(int code, int systemErrno) {
    std::string what = sqlite3_errstr(code);
    // The system's errno is added for these two families alone. SQLite keeps the value of its
    // latest I/O or open failure, so beside another kind of error it could tell of something long
    // past.
    if (systemErrno != 0 && ((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN)) {
        what += " (" + std::string(strerror(systemErrno)) + ")";
    }
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
            return "the store is damaged (" + what +
                   "): restore it from a copy, or move it aside and run again to start a new store";
        case SQLITE_NOTADB:
            return "not an SQLite database (" + what +
                   "): give gc1fleet's store with --db, or move this file aside";
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return "the store cannot be written (" + what +
                   "): give a store this user may write with --db";
        case SQLITE_CANTOPEN:
            return what + ": see that the path names a file, in a directory that may be written";
        case SQLITE_FULL:
            return "the disk is full (" + what + "): free some space and run again";
        case SQLITE_IOERR:
            return "cannot read or write the store (" + what + "): see to the disk and run again";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "another process holds the store (" + what + "): run again when it is done";
        default:
            return what;
    }
}

// The handle is closed even when opening failed, since SQLite gives one in most such cases. A
// transaction still open at this point is rolled back by the close.
Store::~Store() {
    if (mDb != nullptr) sqlite3_close(mDb);
}

// Keeps the first error: once mCode is set, later ones do not replace it until Fail clears it.
// Save and SaveNight need this because they go on using the connection after a failed step, and
// those calls would overwrite the code SQLite holds.
void Store::Remember() {
    if (mCode == SQLITE_OK && mDb != nullptr) mCode = sqlite3_extended_errcode(mDb);
}

// Builds the message for a failure and returns false, so that callers can write "return Fail(...)"
// or "ok || Fail(...)". It uses the code kept by Remember if there is one, and otherwise the
// connection's latest, so it must come before any further call on the connection.
bool Store::Fail(const std::string& what, std::string* error) {
    Remember();
    // With no handle at all there is no code to read, and SQLITE_OK would be worded as "not an
    // error"; SQLITE_CANTOPEN takes its place.
    const int code = mCode != SQLITE_OK ? mCode : SQLITE_CANTOPEN;
    const int err = mDb != nullptr ? sqlite3_system_errno(mDb) : 0;
    // Cleared so that the next failure is reported with its own code and not with this one.
    mCode = SQLITE_OK;
    *error = mPath + ": " + what + ": " + StoreTrouble(code, err);
    return false;
}

// The SQL may hold several statements divided by semicolons. sqlite3_exec stops at the first that
// fails, and those before it have already run, so a script that opens a transaction can leave it
// open on failure.
bool Store::Exec(const char* sql, std::string* error, const char* what) {
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    return Fail(what, error);
}

bool Store::Open(const std::string& path, std::string* error) {
    mPath = path;
    // SQLite sets mDb even when it reports a failure, short of having no memory for it, which lets
    // Fail read the error from it.
    if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        return Fail("cannot open the store", error);
    }
    sqlite3_busy_timeout(mDb, 10000);
    // A kill or Ctrl-C loses no committed report in WAL mode with synchronous NORMAL; only a
    // power cut may take back the last ones.
    if (!Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;",
              error, "cannot open the store")) {
        return false;
    }
    Statement version = Prepare(mDb, "PRAGMA user_version");
    if (!version || sqlite3_step(version.get()) != SQLITE_ROW) {
        return Fail("cannot read the store", error);
    }
    const int found = sqlite3_column_int(version.get(), 0);
    // A new database has user_version 0, so 0 goes on to be given the schema. Anything else
    // outside kOldestSchema to kSchemaVersion, a negative number included, is refused before a
    // table is touched.
    if (found != 0 && (found < kOldestSchema || found > kSchemaVersion)) {
        *error = OtherSchema(path, found);
        return false;
    }
    // One transaction holds the migrations, the schema and the new version number, so an upgrade
    // that is cut short leaves the store at its old schema with its old number, and the next Open
    // starts it again.
    std::string sql = "BEGIN; ";
    // Runs the steps after the store's own schema, in order. For a found 1 that is kMigrations[2],
    // which drops the view so that kSchema can make it anew; for a found 2 the loop does nothing,
    // and a new database skips it.
    for (int n = found + 1; found != 0 && n <= kSchemaVersion; ++n) sql += kMigrations[n];
    sql += kSchema;
    sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
    return Exec(sql.c_str(), error);
}

// Opens an existing store without creating, upgrading or changing it. The checks go from the path
// to the tables to the schema, so that a wrong file is named as such before its version is judged.
bool Store::OpenToRead(const std::string& path, std::string* error) {
    mPath = path;
    struct stat st;
    // Asked of the system first, as its errno tells a missing file from a forbidden one more
    // plainly than SQLite's open error does.
    if (stat(path.c_str(), &st) != 0) {
        *error = path + ": cannot open: " + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a gc1fleet store (not a file)";
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        return Fail("cannot open the store", error);
    }
    sqlite3_busy_timeout(mDb, 10000);
    Statement version = Prepare(mDb, "PRAGMA user_version");
    // sqlite3_open_v2 does not read the file's content, so a file of another kind gets past it and
    // is found out here, at the first read.
    if (!version || sqlite3_step(version.get()) != SQLITE_ROW) {
        *error = path + ": not a gc1fleet store (not an SQLite database)";
        return false;
    }
    const int found = sqlite3_column_int(version.get(), 0);
    // The nights' tables are not asked for: a store without them still opens, and its reports can
    // be loaded, but the methods that read nights then fail when they prepare their statements.
    Statement tables = Prepare(mDb,
                               "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name "
                               "IN ('reports', 'processes', 'findings', 'gaps')");
    if (!tables || sqlite3_step(tables.get()) != SQLITE_ROW ||
        sqlite3_column_int(tables.get(), 0) != 4) {
        *error = path + ": not a gc1fleet store (no reports, processes, findings and gaps tables)";
        return false;
    }
    // An older store is read as it is: its reports' tables are this version's.
    if (found < kOldestSchema || found > kSchemaVersion) {
        *error = OtherSchema(path, found);
        return false;
    }
    return true;
}

// A writer takes the write lock at once with BEGIN IMMEDIATE, so it waits here for another writer;
// a transaction that starts by reading and then turns to writing can be refused midway without a
// wait. A plain BEGIN gives the reads that follow one unchanging view of the store. SQLite does
// not nest transactions, so Save, which begins its own, must not be called before the Commit.
bool Store::Begin(bool write, std::string* error) {
    return Exec(write ? "BEGIN IMMEDIATE" : "BEGIN", error);
}

bool Store::Commit(std::string* error) { return Exec("COMMIT", error); }

// Appends the first column of each row to *out, keeping what is there. The statement must already
// be bound, and needs a reset before it is run again. After an error, *out holds the rows read so
// far.
bool Store::Texts(sqlite3_stmt* s, std::vector<std::string>* out, const char* what,
                  std::string* error) {
    int status;
    while ((status = sqlite3_step(s)) == SQLITE_ROW) out->push_back(Text(s, 0));
    return status == SQLITE_DONE || Fail(what, error);
}

// Collects the paths and hands them to Load, so that both ways of reading reports share one set of
// queries.
bool Store::LoadAll(std::vector<Reading>* out, std::string* error) {
    std::vector<std::string> paths;
    Statement s = Prepare(mDb, "SELECT path FROM reports");
    if (!s) return Fail("cannot read the store", error);
    return Texts(s.get(), &paths, "cannot read the store", error) && Load(paths, out, error);
}

// Reads just what identifies a file and the reader that read it, without the cost of whole
// readings. Entries are added to *out or overwritten by path; others already in the map stay.
bool Store::Identities(std::unordered_map<std::string, StoredIdentity>* out, std::string* error) {
    Statement s = Prepare(mDb, "SELECT path, size, mtime_ns, reader_version FROM reports");
    if (!s) return Fail("cannot read the store", error);
    int status;
    while ((status = sqlite3_step(s.get())) == SQLITE_ROW) {
        StoredIdentity& identity = (*out)[Text(s.get(), 0)];
        identity.size = static_cast<uint64_t>(sqlite3_column_int64(s.get(), 1));
        identity.mtimeNs = sqlite3_column_int64(s.get(), 2);
        identity.readerVersion = Text(s.get(), 3);
    }
    return status == SQLITE_DONE || Fail("cannot read the store", error);
}

// Replaces whatever the store holds for this path in a transaction of its own. The report's row
// goes in first because its id is the key of the process, finding and gap rows. A step that fails
// clears ok, which ends the loops and leads to the rollback.
bool Store::Save(const Reading& r, const std::string& readerVersion, std::string* error) {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    bool ok = true;
    // Runs a statement that returns no rows and resets it for its next use. A statement that did
    // not compile counts as a failure. The error is remembered at the first failure, before other
    // calls on the connection replace it.
    auto step = [&](Statement& s) {
        if (!s || sqlite3_step(s.get()) != SQLITE_DONE) {
            if (ok) Remember();
            ok = false;
        }
        if (s) sqlite3_reset(s.get());
    };
    // Deleting the report takes its processes, findings and gaps with it through ON DELETE
    // CASCADE. Without the delete, the INSERT below would break the UNIQUE rule on path for a
    // report read again.
    Statement remove = Prepare(mDb, "DELETE FROM reports WHERE path = ?");
    if (remove) BindText(remove.get(), 1, r.path);
    step(remove);
    Statement report = Prepare(mDb,
                               "INSERT INTO reports (path, size, mtime_ns, sha256, reader_version, "
                               "verdict, error, fingerprint, model, android_version, "
                               "dumpstate_time, wait_ms, lines, library_lines) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (report) {
        sqlite3_stmt* s = report.get();
        BindText(s, 1, r.path);
        BindInts(s, 2, {static_cast<int64_t>(r.size), r.mtimeNs});
        // Left unbound, the column is NULL, and counted_reports then counts the report by its own
        // path. Empty text instead would put all reports without a hash in one group and count a
        // single one of them.
        if (!r.hash.empty()) BindText(s, 4, r.hash);
        BindText(s, 5, readerVersion);
        BindText(s, 6, r.verdict);
        if (!r.error.empty()) BindText(s, 7, r.error);
        BindText(s, 8, r.fingerprint);
        BindText(s, 9, r.model);
        BindText(s, 10, r.androidVersion);
        BindText(s, 11, r.dumpstateTime);
        BindInts(s, 12,
                 {r.waitMs, static_cast<int64_t>(r.lines), static_cast<int64_t>(r.libraryLines)});
    }
    step(report);
    // Must be read before another INSERT on this connection. If the report's own insert failed,
    // this is not its id, but ok is false by then and the loops below write nothing.
    const int64_t id = sqlite3_last_insert_rowid(mDb);

    Statement process = Prepare(mDb,
                                "INSERT INTO processes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                                "?, ?, ?, ?)");
    for (const ProcessReading& p : r.processes) {
        if (!ok || !process) break;
        sqlite3_stmt* s = process.get();
        BindInts(s, 1, {id, p.process, p.boot});
        if (p.hasPid) sqlite3_bind_int64(s, 4, p.pid);
        BindInts(s, 5,
                 {static_cast<int64_t>(p.libraryLines), static_cast<int64_t>(p.frames),
                  static_cast<int64_t>(p.recordsForwarded), static_cast<int64_t>(p.armings),
                  static_cast<int64_t>(p.refreshes), static_cast<int64_t>(p.recoveries),
                  static_cast<int64_t>(p.streamOffs), p.mostWatchdogs});
        // A negative gap means there is none and is stored as NULL, which Load turns back into -1.
        // The pid above is left NULL in the same way when hasPid is false.
        if (p.longestGapMs >= 0) sqlite3_bind_int64(s, 13, p.longestGapMs);
        sqlite3_bind_int64(s, 14, p.armedMs);
        step(process);
        // A reset keeps the bindings, and the pid and the longest gap are bound only when present.
        // Without this, a process lacking a pid would be stored with the pid of the one before it.
        sqlite3_clear_bindings(s);
    }
    Statement finding = Prepare(mDb, "INSERT INTO findings VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const FindingReading& f : r.findings) {
        if (!ok || !finding) break;
        sqlite3_stmt* s = finding.get();
        sqlite3_bind_int64(s, 1, id);
        BindText(s, 2, f.kind);
        BindInts(s, 3, {static_cast<int64_t>(f.line), f.process});
        if (f.gapMs >= 0) sqlite3_bind_int64(s, 5, f.gapMs);
        if (f.hasReqId) sqlite3_bind_int64(s, 6, f.reqId);
        BindText(s, 7, f.message);
        step(finding);
        sqlite3_clear_bindings(s);
    }
    Statement gap = Prepare(mDb, "INSERT INTO gaps VALUES (?, ?, ?, ?)");
    // Both maps share one table, told apart by ended_in_recovery: 0 for gaps, 1 for recoveryGaps.
    // A count of 3 at 40 ms in recoveryGaps becomes the row (id, 1, 40, 3). All four parameters
    // are bound each time, so no clearing is needed here.
    for (int recovery = 0; recovery < 2; ++recovery) {
        for (const auto& [ms, count] : recovery ? r.recoveryGaps : r.gaps) {
            if (!ok || !gap) break;
            BindInts(gap.get(), 1, {id, recovery, ms, static_cast<int64_t>(count)});
            step(gap);
        }
    }
    if (!ok) {
        // The message is built before the ROLLBACK, which is itself a call on the connection and
        // could change the error details Fail reads from it.
        Fail("cannot store " + r.path, error);
        sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return Exec("COMMIT", error);
}

// Appends the readings of the given paths to *out, sorted by path and not in the order given. A
// path the store does not have is left out without an error. The paths go through a temporary
// table, which spares a query of unbounded length and also works on a store opened to read, since
// it lies outside the store's file.
bool Store::Load(const std::vector<std::string>& paths, std::vector<Reading>* out,
                 std::string* error) {
    if (!Exec("DROP TABLE IF EXISTS temp.run; CREATE TEMP TABLE run (path TEXT PRIMARY KEY)",
              error)) {
        return false;
    }
    {
        // OR IGNORE drops a path given twice, so it yields one reading. The statement ends with
        // this block, before the table is read.
        Statement insert = Prepare(mDb, "INSERT OR IGNORE INTO temp.run VALUES (?)");
        if (!insert) return Fail("cannot read the store", error);
        for (const std::string& path : paths) {
            BindText(insert.get(), 1, path);
            if (sqlite3_step(insert.get()) != SQLITE_DONE)
                return Fail("cannot read the store", error);
            sqlite3_reset(insert.get());
        }
    }
    // From a report's row id to its position in *out, by which the three later queries find the
    // reading their rows belong to. Positions are kept and not pointers, because the vector may
    // move its elements as it grows.
    std::map<int64_t, size_t> index;
    Statement reports = Prepare(mDb,
                                "SELECT id, path, size, mtime_ns, sha256, verdict, error, "
                                "fingerprint, model, android_version, dumpstate_time, wait_ms, "
                                "lines, library_lines FROM reports JOIN temp.run USING (path) "
                                "ORDER BY path");
    if (!reports) return Fail("cannot read the store", error);
    sqlite3_stmt* s = reports.get();
    int status;
    while ((status = sqlite3_step(s)) == SQLITE_ROW) {
        // Taken before emplace_back, so it is the position of the new element, also when *out was
        // not empty at the start: with 5 readings there already, the first one loaded gets 5.
        index[sqlite3_column_int64(s, 0)] = out->size();
        Reading& r = out->emplace_back();
        r.path = Text(s, 1);
        r.size = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
        r.mtimeNs = sqlite3_column_int64(s, 3);
        r.hash = Text(s, 4);
        r.verdict = Text(s, 5);
        r.error = Text(s, 6);
        r.fingerprint = Text(s, 7);
        r.model = Text(s, 8);
        r.androidVersion = Text(s, 9);
        r.dumpstateTime = Text(s, 10);
        r.waitMs = sqlite3_column_int64(s, 11);
        r.lines = static_cast<uint64_t>(sqlite3_column_int64(s, 12));
        r.libraryLines = static_cast<uint64_t>(sqlite3_column_int64(s, 13));
    }
    if (status != SQLITE_DONE) return Fail("cannot read the store", error);
    Statement processes = Prepare(
        mDb,
        "SELECT report_id, process, boot, pid, library_lines, frames, records_forwarded, armings, "
        "refreshes, recoveries, stream_offs, most_watchdogs, longest_gap_ms, armed_ms FROM "
        "processes WHERE report_id IN (SELECT id FROM reports JOIN temp.run USING (path)) ORDER BY "
        "report_id, process");
    if (!processes) return Fail("cannot read the store", error);
    s = processes.get();
    while ((status = sqlite3_step(s)) == SQLITE_ROW) {
        // Rows come sorted by report and process, so a reading's processes are in ascending order
        // whatever order they were saved in. The findings below are sorted by line, and by rowid
        // where lines are equal.
        ProcessReading& p = (*out)[index[sqlite3_column_int64(s, 0)]].processes.emplace_back();
        p.process = sqlite3_column_int(s, 1);
        p.boot = sqlite3_column_int(s, 2);
        p.hasPid = sqlite3_column_type(s, 3) != SQLITE_NULL;
        p.pid = sqlite3_column_int(s, 3);
        p.libraryLines = static_cast<uint64_t>(sqlite3_column_int64(s, 4));
        p.frames = static_cast<uint64_t>(sqlite3_column_int64(s, 5));
        p.recordsForwarded = static_cast<uint64_t>(sqlite3_column_int64(s, 6));
        p.armings = static_cast<uint64_t>(sqlite3_column_int64(s, 7));
        p.refreshes = static_cast<uint64_t>(sqlite3_column_int64(s, 8));
        p.recoveries = static_cast<uint64_t>(sqlite3_column_int64(s, 9));
        p.streamOffs = static_cast<uint64_t>(sqlite3_column_int64(s, 10));
        p.mostWatchdogs = sqlite3_column_int64(s, 11);
        p.longestGapMs =
            sqlite3_column_type(s, 12) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 12);
        p.armedMs = sqlite3_column_int64(s, 13);
    }
    if (status != SQLITE_DONE) return Fail("cannot read the store", error);
    Statement findings =
        Prepare(mDb,
                "SELECT report_id, kind, line, process, gap_ms, request_id, message FROM findings "
                "WHERE report_id IN (SELECT id FROM reports JOIN temp.run USING (path)) ORDER BY "
                "report_id, line, rowid");
    if (!findings) return Fail("cannot read the store", error);
    s = findings.get();
    while ((status = sqlite3_step(s)) == SQLITE_ROW) {
        FindingReading& f = (*out)[index[sqlite3_column_int64(s, 0)]].findings.emplace_back();
        f.kind = Text(s, 1);
        f.line = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
        f.process = sqlite3_column_int64(s, 3);
        f.gapMs = sqlite3_column_type(s, 4) == SQLITE_NULL ? -1 : sqlite3_column_int64(s, 4);
        f.hasReqId = sqlite3_column_type(s, 5) != SQLITE_NULL;
        f.reqId = sqlite3_column_int64(s, 5);
        f.message = Text(s, 6);
    }
    if (status != SQLITE_DONE) return Fail("cannot read the store", error);
    Statement gaps = Prepare(mDb,
                             "SELECT report_id, ended_in_recovery, gap_ms, count FROM gaps WHERE "
                             "report_id IN (SELECT id FROM reports JOIN temp.run USING (path))");
    if (!gaps) return Fail("cannot read the store", error);
    s = gaps.get();
    while ((status = sqlite3_step(s)) == SQLITE_ROW) {
        Reading& r = (*out)[index[sqlite3_column_int64(s, 0)]];
        (sqlite3_column_int(s, 1) ? r.recoveryGaps : r.gaps)[sqlite3_column_int64(s, 2)] =
            static_cast<uint64_t>(sqlite3_column_int64(s, 3));
    }
    return status == SQLITE_DONE || Fail("cannot read the store", error);
}

// Records a night's figures and paths, replacing those of an earlier recording under the same
// label. It neither begins nor ends a transaction: the caller needs Begin(true) before it and
// Commit after it, or each statement is committed by itself and a failure leaves a night half
// replaced.
bool Store::SaveNight(const Night& night, const std::vector<std::string>& paths,
                      const std::string& readerVersion, std::string* error) {
    bool ok = true;
    auto step = [&](Statement& s) {
        if (!s || sqlite3_step(s.get()) != SQLITE_DONE) {
            if (ok) Remember();
            ok = false;
        }
        if (s) sqlite3_reset(s.get());
    };
    // A night recorded again keeps its id, and so its place among the nights.
    Statement upsert = Prepare(mDb,
                               "INSERT INTO nights (label, recorded, reader_version) VALUES (?, ?, "
                               "?) ON CONFLICT (label) DO UPDATE SET recorded = excluded.recorded, "
                               "reader_version = excluded.reader_version");
    if (upsert) {
        BindText(upsert.get(), 1, night.label);
        BindText(upsert.get(), 2, night.recorded);
        BindText(upsert.get(), 3, readerVersion);
    }
    step(upsert);
    // Asked for by label because sqlite3_last_insert_rowid does not tell the id when the upsert
    // updated an existing row.
    Statement id = Prepare(mDb, "SELECT id FROM nights WHERE label = ?");
    if (!ok || !id) return Fail("cannot record night " + night.label, error);
    BindText(id.get(), 1, night.label);
    if (sqlite3_step(id.get()) != SQLITE_ROW)
        return Fail("cannot record night " + night.label, error);
    const int64_t nightId = sqlite3_column_int64(id.get(), 0);
    // The night's row survives the upsert, so no cascade clears its old rows. The figures and
    // findings have no unique key either: without these deletes, a second recording would add its
    // rows beside the first's.
    for (const char* table : {"night_reports", "night_figures", "night_findings"}) {
        Statement remove =
            Prepare(mDb, ("DELETE FROM " + std::string(table) + " WHERE night_id = ?").c_str());
        if (remove) sqlite3_bind_int64(remove.get(), 1, nightId);
        step(remove);
    }
    Statement path = Prepare(mDb, "INSERT OR IGNORE INTO night_reports VALUES (?, ?)");
    for (const std::string& p : paths) {
        if (!ok || !path) break;
        sqlite3_bind_int64(path.get(), 1, nightId);
        BindText(path.get(), 2, p);
        step(path);
    }
    // Flattens the night into one list: the fleet, then each build followed by its devices. Two
    // builds of three devices each give 1 + 2 + 6 = 9 scopes, and as many rows in night_figures.
    std::vector<Scope> scopes = {{nullptr, nullptr, &night.total}};
    for (const Build& b : night.builds) {
        scopes.push_back({&b.fingerprint, nullptr, &b.figures});
        for (const auto& [model, figures] : b.devices) {
            scopes.push_back({&b.fingerprint, &model, &figures});
        }
    }
    Statement figures = Prepare(mDb, "INSERT INTO night_figures VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    Statement findings = Prepare(mDb, "INSERT INTO night_findings VALUES (?, ?, ?, ?, ?)");
    for (const Scope& scope : scopes) {
        if (!ok || !figures || !findings) break;
        const Figures& f = *scope.figures;
        sqlite3_bind_int64(figures.get(), 1, nightId);
        BindScope(figures.get(), 2, scope);
        BindInts(figures.get(), 4,
                 {static_cast<int64_t>(f.reports), static_cast<int64_t>(f.unreadable),
                  static_cast<int64_t>(f.noLibraryLines), f.armedMs,
                  static_cast<int64_t>(f.recoveries)});
        step(figures);
        // One row per kind, so a scope without findings writes none here and is known by its row
        // in night_figures alone.
        for (const auto& [kind, count] : f.kinds) {
            sqlite3_bind_int64(findings.get(), 1, nightId);
            BindScope(findings.get(), 2, scope);
            BindText(findings.get(), 4, kind);
            sqlite3_bind_int64(findings.get(), 5, static_cast<int64_t>(count));
            step(findings);
        }
    }
    return ok || Fail("cannot record night " + night.label, error);
}

// Gives the night labelled upTo and those before it, at most count in all, oldest first. With ids
// 1, 2, 3 and 5, an upTo of id 3 and a count of 2, the query finds 3 and 2 and the result is 2, 3.
// For an unknown label the inner SELECT is NULL, no id compares with it, and *out ends up empty
// without an error.
bool Store::LoadNights(const std::string& upTo, size_t count, std::vector<Night>* out,
                       std::string* error) {
    Statement nights = Prepare(mDb,
                               "SELECT id, label, recorded FROM nights WHERE id <= (SELECT id FROM "
                               "nights WHERE label = ?) ORDER BY id DESC LIMIT ?");
    if (!nights) return Fail("cannot read the nights", error);
    BindText(nights.get(), 1, upTo);
    sqlite3_bind_int64(nights.get(), 2, static_cast<int64_t>(count));
    std::vector<int64_t> ids;
    std::vector<Night> found;
    int status;
    while ((status = sqlite3_step(nights.get())) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(nights.get(), 0));
        Night& night = found.emplace_back();
        night.label = Text(nights.get(), 1);
        night.recorded = Text(nights.get(), 2);
    }
    if (status != SQLITE_DONE) return Fail("cannot read the nights", error);
    // SQLite sorts NULL before any text, so the fleet's row comes first and a build's own row
    // before its devices'. The builds are thus made in the order of their fingerprints, with an
    // empty one at the front until the partition below moves it.
    Statement figures =
        Prepare(mDb,
                "SELECT fingerprint, model, reports, unreadable, no_library_lines, armed_ms, "
                "recoveries FROM night_figures WHERE night_id = ? ORDER BY fingerprint, model");
    Statement findings = Prepare(
        mDb, "SELECT fingerprint, model, kind, count FROM night_findings WHERE night_id = ?");
    if (!figures || !findings) return Fail("cannot read the nights", error);
    for (size_t i = 0; i < ids.size(); ++i) {
        Night& night = found[i];
        sqlite3_stmt* s = figures.get();
        sqlite3_bind_int64(s, 1, ids[i]);
        while ((status = sqlite3_step(s)) == SQLITE_ROW) {
            Figures& f = *FiguresOf(&night, s, 0);
            f.reports = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
            f.unreadable = static_cast<uint64_t>(sqlite3_column_int64(s, 3));
            f.noLibraryLines = static_cast<uint64_t>(sqlite3_column_int64(s, 4));
            f.armedMs = sqlite3_column_int64(s, 5);
            f.recoveries = static_cast<uint64_t>(sqlite3_column_int64(s, 6));
        }
        if (status != SQLITE_DONE) return Fail("cannot read the nights", error);
        // A statement that has been stepped takes new bindings only after a reset; without it the
        // next night's id would not be bound.
        sqlite3_reset(s);
        s = findings.get();
        sqlite3_bind_int64(s, 1, ids[i]);
        while ((status = sqlite3_step(s)) == SQLITE_ROW) {
            FiguresOf(&night, s, 0)->kinds[Text(s, 2)] =
                static_cast<uint64_t>(sqlite3_column_int64(s, 3));
        }
        if (status != SQLITE_DONE) return Fail("cannot read the nights", error);
        sqlite3_reset(s);
        // As Summarize orders builds: by fingerprint, the one with none last.
        std::stable_partition(night.builds.begin(), night.builds.end(),
                              [](const Build& b) { return !b.fingerprint.empty(); });
    }
    // The query ran newest first so that LIMIT keeps the latest nights; reading it backwards puts
    // them in order of time. *out is replaced here, at the end, so an error above leaves it as it
    // was.
    out->assign(found.rbegin(), found.rend());
    return true;
}

// Ordered by id, which is the order in which the nights were first recorded: recording one again
// does not move it.
bool Store::NightLabels(std::vector<std::string>* out, std::string* error) {
    Statement s = Prepare(mDb, "SELECT label FROM nights ORDER BY id");
    if (!s) return Fail("cannot read the nights", error);
    return Texts(s.get(), out, "cannot read the nights", error);
}

// Gives the labels of up to count nights before this one, oldest first. Unlike LoadNights, it
// leaves the named night out: for the night of id 4 and a count of 2, it finds 3 and 2 and gives
// 2, 3.
bool Store::NightsBefore(const std::string& label, size_t count, std::vector<std::string>* out,
                         std::string* error) {
    // For a label not in the store, coalesce puts the largest 64-bit integer in place of the
    // missing id, so that the latest nights of all are found instead of none.
    Statement s = Prepare(mDb,
                          "SELECT label FROM nights WHERE id < coalesce((SELECT id FROM nights "
                          "WHERE label = ?), 9223372036854775807) ORDER BY id DESC LIMIT ?");
    if (!s) return Fail("cannot read the nights", error);
    BindText(s.get(), 1, label);
    sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(count));
    std::vector<std::string> found;
    if (!Texts(s.get(), &found, "cannot read the nights", error)) return false;
    out->assign(found.rbegin(), found.rend());
    return true;
}

// Gathers the paths of several nights into one sorted list without repeats. A label the store does
// not have adds nothing and is no error, and *out is replaced only once all labels have been read.
bool Store::NightPaths(const std::vector<std::string>& labels, std::vector<std::string>* out,
                       std::string* error) {
    Statement s = Prepare(mDb,
                          "SELECT path FROM night_reports JOIN nights ON nights.id = night_id "
                          "WHERE label = ?");
    if (!s) return Fail("cannot read the nights", error);
    std::vector<std::string> paths;
    for (const std::string& label : labels) {
        BindText(s.get(), 1, label);
        if (!Texts(s.get(), &paths, "cannot read the nights", error)) return false;
        sqlite3_reset(s.get());
    }
    // Sorting is needed for more than order: std::unique removes a repeat only when it stands next
    // to its equal, and a path found in two nights comes from two separate runs of the query.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    *out = std::move(paths);
    return true;
}

}  // namespace gc1fleet
