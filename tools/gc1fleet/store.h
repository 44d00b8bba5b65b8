// The store of readings: an SQLite database a user may query with sqlite3 (the README gives
// the schema). One row per report path, with its processes, findings and gaps beside it; and
// the nights, each with the reports its run summarised and the figures it gave.
//
//   gc1fleet::Store store;
//   if (!store.Open("gc1fleet.db", &error)) ...
//   store.Save(reading, &error);           // one transaction: the report is there whole or not
//   store.Load(paths, &readings, &error);  // what is stored of these paths, sorted by path
//
//   baseline.OpenToRead("last-night.db", &error);  // another night's store, as it is
//   baseline.LoadAll(&readings, &error);
//
//   store.SaveNight(night, paths, version, &error);     // a run's night: its figures, its reports
//   store.LoadNights("2024-05-01", 7, &nights, &error);  // that night and the six before it
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "reading.h"
#include "summary.h"

namespace gc1fleet {

struct StoredIdentity {
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    std::string readerVersion;
};

// What is wrong with a store, and what to do, from SQLite's (extended) error code and the
// system's errno of an I/O error: "the store is damaged (database disk image is malformed):
// restore it from a copy, ...".
std::string StoreTrouble(int code, int systemErrno);

class Store {
public:
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    // Opens the store, creating it, or bringing a store of an older schema up to this one's.
    bool Open(const std::string& path, std::string* error);
    // Opens an existing store and only reads it: false, with error saying why, for a file that
    // is missing, not an SQLite database, or not a gc1fleet store of this schema or an older one.
    bool OpenToRead(const std::string& path, std::string* error);
    // Path, size, modification time and reader version of every stored report.
    bool Identities(std::unordered_map<std::string, StoredIdentity>* out, std::string* error);
    // Replaces what is stored of reading.path, read by reader version readerVersion.
    bool Save(const Reading& reading, const std::string& readerVersion, std::string* error);
    bool Load(const std::vector<std::string>& paths, std::vector<Reading>* out, std::string* error);
    // Every stored report.
    bool LoadAll(std::vector<Reading>* out, std::string* error);

    // Records night, and paths as its reports, in place of what a run under its label recorded
    // before; the night keeps its place among the nights.
    bool SaveNight(const Night& night, const std::vector<std::string>& paths,
                   const std::string& readerVersion, std::string* error);
    // Up to count nights, oldest first, the last the night labelled upTo: in the order they
    // were first recorded. None when upTo is not stored.
    bool LoadNights(const std::string& upTo, size_t count, std::vector<Night>* out,
                    std::string* error);
    // The labels of every stored night, oldest first.
    bool NightLabels(std::vector<std::string>* out, std::string* error);
    // Up to count labels of the nights before the one labelled label (the last nights when it
    // is not stored: it is recorded after them), oldest first.
    bool NightsBefore(const std::string& label, size_t count, std::vector<std::string>* out,
                      std::string* error);
    // The report paths recorded for the nights of these labels, each once, sorted.
    bool NightPaths(const std::vector<std::string>& labels, std::vector<std::string>* out,
                    std::string* error);

    // A transaction: what is read within it is of one moment, whatever others write meanwhile
    // (Load reads a report's rows in several queries). With write, it holds the store's writes
    // too; ended without Commit, by an error or the store's closing, it writes nothing.
    bool Begin(bool write, std::string* error);
    bool Commit(std::string* error);

private:
    bool Exec(const char* sql, std::string* error, const char* what = "cannot write the store");
    // The error of the first failed step since the last Fail, for Fail to say: later calls
    // overwrite SQLite's own.
    void Remember();
    bool Fail(const std::string& what, std::string* error);
    // The first column of each row of s as text, after those in out.
    bool Texts(sqlite3_stmt* s, std::vector<std::string>* out, const char* what,
               std::string* error);

    sqlite3* mDb = nullptr;
    std::string mPath;
    int mCode = SQLITE_OK;
};

}  // namespace gc1fleet
