/*
 * Serves property reads from an in-process map that the host functions fill and clear. Reads and
 * writes meet in one Store under its mutex, while the read counter is atomic and stays outside it.
 * property_get_int32 goes through property_get, so it shares the cut to PROPERTY_VALUE_MAX and
 * counts as a read too.
 */
#include <cutils/properties.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "host_properties.h"

namespace {

struct Store {
    std::mutex mutex;
    // std::less<> lets find() compare a string_view with the stored keys directly.
    std::map<std::string, std::string, std::less<>> values;  // guarded by mutex
    std::atomic<uint64_t> reads{0};
};

// Never destroyed: a watchdog thread may still read properties while the process exits.
Store& GetStore() {
    static Store* store = new Store;
    return *store;
}

// Copies at most PROPERTY_VALUE_MAX - 1 characters and the NUL; returns the length written.
int CopyCut(char* out, const char* text) {
    size_t length = std::min(strlen(text), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    memcpy(out, text, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    Store& store = GetStore();
    store.reads.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(store.mutex);
        auto it = store.values.find(std::string_view(key));  // no allocation per read
        // Copied with the lock still held, because another thread could replace or erase the
        // string behind c_str().
        if (it != store.values.end()) return CopyCut(value, it->second.c_str());
    }
    return CopyCut(value, default_value != nullptr ? default_value : "");
}

extern "C" int32_t property_get_int32(const char* key, int32_t default_value) {
    char text[PROPERTY_VALUE_MAX];
    if (property_get(key, text, "") == 0) return default_value;
    char* end = nullptr;
    // strtoimax leaves errno alone on success, so an older ERANGE would otherwise reject a good
    // number. Base 0 reads "0x10" as 16 and "010" as 8; trailing text is ignored, so "12ab" gives
    // 12, while "ab" gives the default.
    errno = 0;
    intmax_t value = strtoimax(text, &end, 0);
    if (end == text || errno == ERANGE) return default_value;
    if (value < INT32_MIN || value > INT32_MAX) return default_value;
    return static_cast<int32_t>(value);
}

namespace host {

void SetProperty(const std::string& key, const std::string& value) {
    if (value.size() > PROPERTY_VALUE_MAX - 1) {
        throw std::length_error("property " + key + ": value of " + std::to_string(value.size()) +
                                " characters; a phone allows at most " +
                                std::to_string(PROPERTY_VALUE_MAX - 1));
    }
    // Handled before the lock is taken: ClearProperty locks the same non-recursive mutex.
    if (value.empty()) {  // empty is traditionally the same as missing
        ClearProperty(key);
        return;
    }
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values[key] = value;
}

void ClearProperty(const std::string& key) {
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values.erase(key);
}

void ClearAllProperties() {
    Store& store = GetStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values.clear();
}

// Counts lookups that fell back to the default too; clearing properties does not reset it.
uint64_t PropertyReads() { return GetStore().reads.load(); }

}  // namespace host
