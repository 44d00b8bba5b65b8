# shellcheck shell=bash
# Sourced by the project's commands. `ensure_deps NEED...` checks each need by doing what the
# builds do with it (mostly: build and run a tiny program the way the build will), installs the
# Debian packages of every need that fails in one apt-get call, and checks those needs again. A
# need still failing is named in one line, and ensure_deps returns 1.
#
# The needs: cxx (cmake, ninja, g++), man (help2man), tools (the libraries of gc1log and
# gc1fleet), tests (GoogleTest, Google Benchmark and the programs the tests run), clang, asan,
# tsan, fuzz, libcxx, arm64, formatter (the platform's log formatter), page (headless Chromium
# and Selenium), model (Spin), format (clang-format), package (Debian's packaging tools).

declare -A zov_packages=(
    [cxx]="cmake ninja-build g++"
    [man]="help2man"
    [tools]="libarchive-dev libisal-dev libsqlite3-dev libssl-dev libboost-math-dev"
    [tests]="libgtest-dev libgmock-dev libbenchmark-dev python3 sqlite3 time unzip"
    [clang]="clang"
    [asan]="clang libclang-rt-14-dev"
    [tsan]="clang libclang-rt-14-dev"
    [fuzz]="clang libclang-rt-14-dev"
    # clang's standard library, and GoogleTest's sources to build on it
    [libcxx]="clang libc++-dev libc++abi-dev googletest"
    # the cross compiler, the emulator, the arm64 C and C++ runtime and GoogleTest (multiarch)
    [arm64]="g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64
             libgmock-dev:arm64"
    [formatter]="android-liblog-dev"
    [page]="chromium chromium-driver python3-selenium python3-pil"
    [model]="spin gcc"
    [format]="clang-format"
    [package]="dpkg-dev file"
)
zov_deps_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/deps
zov_sudo=""
[ "$(id -u)" -ne 0 ] && zov_sudo="sudo"

# Compiles the C++ program on standard input into $zov_probe/probe with the compiler and flags
# given (the flags after the source, where the linker wants libraries).
zov_builds() {
    cat >"$zov_probe/probe.cpp"
    "$1" "$zov_probe/probe.cpp" "${@:2}" -o "$zov_probe/probe"
}

zov_threads='#include <thread>
int main() { std::thread([] {}).join(); }'

probe_cxx() {
    cmake --version && ninja --version &&
        zov_builds g++ -std=c++17 -pthread <<<"$zov_threads" && "$zov_probe/probe"
}
probe_man() { help2man --version; }
probe_tools() {
    zov_builds g++ -std=c++17 -larchive -lisal -lsqlite3 -lcrypto <<'EOF' && "$zov_probe/probe"
#include <archive.h>
#include <isa-l/igzip_lib.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <boost/math/distributions/binomial.hpp>
int main() {
    archive_read_free(archive_read_new());
    inflate_state state;
    isal_inflate_init(&state);
    boost::math::binomial_distribution<double> d(4, 0.5);
    return sqlite3_libversion_number() > 0 && EVP_sha256() && boost::math::cdf(d, 4) > 0.99 ? 0 : 1;
}
EOF
}
probe_tests() {
    zov_builds g++ -std=c++17 -pthread -lgmock -lgtest_main -lgtest -lbenchmark <<'EOF' &&
#include <benchmark/benchmark.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
TEST(Probe, Runs) { EXPECT_THAT(1, testing::Eq(1)); }
EOF
        "$zov_probe/probe" && python3 -c pass && sqlite3 :memory: 'select 1' &&
        /usr/bin/time true && unzip -v
}
probe_clang() { zov_builds clang++ -std=c++17 -pthread <<<"$zov_threads" && "$zov_probe/probe"; }
probe_asan() {
    zov_builds clang++ -fsanitize=address,undefined <<<'int main() { delete new int(0); }' &&
        "$zov_probe/probe"
}
probe_tsan() {
    zov_builds clang++ -std=c++17 -fsanitize=thread <<<"$zov_threads" && "$zov_probe/probe"
}
probe_fuzz() {
    zov_builds clang++ -fsanitize=fuzzer,address <<'EOF' && "$zov_probe/probe" -runs=1
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
EOF
}
probe_libcxx() {
    zov_builds clang++ -std=c++17 -stdlib=libc++ -pthread <<<"$zov_threads" &&
        "$zov_probe/probe" && test -f /usr/src/googletest/CMakeLists.txt
}
# As the arm64 build runs its tests: under the emulator, on the multiarch C library.
probe_arm64() {
    zov_builds aarch64-linux-gnu-g++ -std=c++17 -pthread -lgmock -lgtest_main -lgtest <<'EOF' &&
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
TEST(Probe, Runs) { std::thread([] {}).join(); EXPECT_THAT(1, testing::Eq(1)); }
EOF
        qemu-aarch64 "$zov_probe/probe"
}
probe_formatter() {
    local lib
    lib=/usr/lib/$(gcc -print-multiarch)/android
    zov_builds g++ -I/usr/include/android -L"$lib" -Wl,-rpath,"$lib" -llog <<'EOF' &&
#include <log/logprint.h>
int main() { android_log_format_free(android_log_format_new()); }
EOF
        "$zov_probe/probe"
}
probe_page() {
    chromium --headless --no-sandbox --disable-gpu --dump-dom 'data:text/html,<p>probe</p>' |
        grep -q probe && chromedriver --version &&
        /usr/bin/python3 -c 'import selenium, PIL'  # Debian's, the one the page test runs
}
probe_model() {
    (cd "$zov_probe" && echo 'active proctype p() { assert(true) }' >probe.pml &&
        spin -a probe.pml && gcc -DSAFETY -o pan pan.c && ./pan | grep 'errors: 0')
}
probe_format() { clang-format --version; }
probe_package() { dpkg-deb --version && dpkg-shlibdeps --version && file --version; }

# Runs the probe of each need named; prints the names of those that fail.
zov_failing() {
    local need
    for need in "$@"; do
        zov_probe=$zov_deps_dir/$need
        rm -rf "$zov_probe" && mkdir -p "$zov_probe"
        "probe_$need" >"$zov_probe/log" 2>&1 </dev/null || echo "$need"
    done
}

# apt-get, waiting while another install holds apt's lock (saying so): install waits by itself,
# update's lock of the package lists does not.
zov_apt() {
    local err="$zov_deps_dir/apt.err" tries=0
    until $zov_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" \
        2>"$err"; do
        if ! grep -q 'Could not get lock' "$err" || [ $((tries += 1)) -gt 60 ]; then
            cat "$err" >&2
            return 1
        fi
        echo "waiting for apt's lock: $(sed -n 's/.*It is held by \(.*\)/held by \1/p' "$err" |
            head -n 1)"
        sleep 10
    done
    cat "$err" >&2
}

ensure_deps() {
    local failing packages=() need
    mkdir -p "$zov_deps_dir"
    mapfile -t failing < <(zov_failing "$@")
    [ ${#failing[@]} -eq 0 ] && return 0
    for need in "${failing[@]}"; do
        # shellcheck disable=SC2206  # the table holds a list of names
        packages+=(${zov_packages[$need]})
    done
    echo "not working here: ${failing[*]}; installing ${packages[*]}"
    if [[ " ${failing[*]} " == *" arm64 "* ]] &&
        ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $zov_sudo dpkg --add-architecture arm64
    fi
    echo "(if another install holds apt's lock, this waits for it, up to 10 minutes)"
    zov_apt update -q || true
    zov_apt install -y -q "${packages[@]}" || true
    mapfile -t failing < <(zov_failing "${failing[@]}")
    [ ${#failing[@]} -eq 0 ] && return 0
    local why=()
    for need in "${failing[@]}"; do why+=("$need (build/deps/$need/log)"); done
    echo "still not working after the install: $(printf '%s, ' "${why[@]}" | sed 's/, $//')" >&2
    return 1
}
