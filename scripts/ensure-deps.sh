# shellcheck shell=bash
# Sourced by the project's commands. `ensure_deps NEED...` checks each need by doing what the
# builds do with it (mostly: build and run a tiny program the way the build will), installs the
# Debian packages of every need that fails in one apt-get call, and checks those needs again. A
# need still failing is named in one line, and ensure_deps returns 1.
#
# The needs: cxx (cmake, ninja, g++), man (help2man), tools (the libraries of gc1log and
# gc1fleet), tests (GoogleTest, Google Benchmark and the programs the tests run), clang, asan,
# tsan, fuzz, libcxx, arm64, arm64_libs (the arm64 builds of the tools' libraries and the
# formatter), formatter (the platform's log formatter), page (headless Chromium and Selenium),
# model (Spin), format (clang-format), package (Debian's packaging tools).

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
# The arm64 packages of the tools' libraries and of the formatter, and what those need beyond the
# C and C++ runtime, are unpacked under build/deps/arm64-root rather than installed, where the
# arm64 build (cmake/aarch64-linux-gnu.cmake) and its emulator find them: ISA-L's packages are not
# multiarch, so its arm64 one would replace the host's; the others are, but dpkg keeps both
# architectures of such a package at one version, so installing them would upgrade the host's
# copies (zlib, OpenSSL, ...) under every other build of this machine. ISA-L is unpacked at the
# version the host has, so that both builds test the same inflate.
declare -A zov_unpacked=(
    [arm64_libs]="libarchive-dev libarchive13 libacl1 libbz2-1.0 liblz4-1 liblzma5 libnettle8
                  libxml2 libicu72 libzstd1 zlib1g libsqlite3-dev libsqlite3-0 libssl-dev libssl3
                  libisal-dev libisal2 android-liblog-dev android-liblog"
)
zov_deps_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/deps
zov_arm64_root=$zov_deps_dir/arm64-root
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
# What gc1log and gc1fleet link, each used once.
zov_tools_program='#include <archive.h>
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
}'
zov_tools_libs="-larchive -lisal -lsqlite3 -lcrypto"
probe_tools() {
    # shellcheck disable=SC2086  # one flag a word
    zov_builds g++ -std=c++17 $zov_tools_libs <<<"$zov_tools_program" && "$zov_probe/probe"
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
# As the arm64 build links and runs the tools and the formatter's test program: against the
# unpacked packages, the emulator given their folder as the library path.
probe_arm64_libs() {
    local usr=$zov_arm64_root/usr lib=$zov_arm64_root/usr/lib/aarch64-linux-gnu
    # shellcheck disable=SC2086  # one flag a word
    zov_builds aarch64-linux-gnu-g++ -std=c++17 -isystem "$usr/include" \
        -isystem "$usr/include/aarch64-linux-gnu" -L"$lib" -Wl,-rpath-link,"$lib" \
        $zov_tools_libs <<<"$zov_tools_program" &&
        qemu-aarch64 -E LD_LIBRARY_PATH="$lib" "$zov_probe/probe" &&
        zov_builds aarch64-linux-gnu-g++ -isystem "$usr/include/android" -L"$lib/android" \
            -Wl,-rpath,"$lib/android" -llog <<<"$zov_formatter_program" &&
        qemu-aarch64 "$zov_probe/probe"
}
zov_formatter_program='#include <log/logprint.h>
int main() { android_log_format_free(android_log_format_new()); }'
probe_formatter() {
    local lib
    lib=/usr/lib/$(gcc -print-multiarch)/android
    zov_builds g++ -I/usr/include/android -L"$lib" -Wl,-rpath,"$lib" -llog \
        <<<"$zov_formatter_program" && "$zov_probe/probe"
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

# Downloads NEED's packages of zov_unpacked for arm64 into build/deps/arm64-debs (apt-get
# download needs no root, and keeps a file already there) and unpacks them afresh under
# build/deps/arm64-root, its /lib merged into /usr/lib as the host's merged /usr does.
zov_unpack() {
    local debs=$zov_deps_dir/arm64-debs root=$zov_arm64_root
    local log=$zov_deps_dir/arm64-debs/download.log package version specs=() files=()
    for package in ${zov_unpacked[$1]}; do
        version=""
        if [[ $package == libisal* ]]; then
            version=$(dpkg-query -W -f '${Version}' libisal2 2>/dev/null)
            [ -n "$version" ] || { echo "the host has no ISA-L (libisal2) to match" >&2; return 1; }
        fi
        specs+=("$package:arm64${version:+=$version}")
        version=$(apt-cache show --no-all-versions "${specs[-1]}" 2>/dev/null |
            sed -n 's/^Version: //p' | head -n 1)
        files+=("${package}_${version//:/%3a}_arm64.deb")
    done
    mkdir -p "$debs" && : >"$log"
    if ! (cd "$debs" && apt-get download "${specs[@]}" >>"$log" 2>&1); then
        echo "could not download the arm64 packages (build/deps/arm64-debs/download.log)" >&2
        return 1
    fi
    rm -rf "$root"
    for package in "${files[@]}"; do dpkg-deb -x "$debs/$package" "$root" || return 1; done
    if [ -d "$root/lib" ]; then
        cp -a "$root/lib/." "$root/usr/lib/" && rm -rf "${root:?}/lib"
    fi
    echo "unpacked under build/deps/arm64-root: ${specs[*]}"
}

ensure_deps() {
    local failing packages=() unpacked=() need
    mkdir -p "$zov_deps_dir"
    mapfile -t failing < <(zov_failing "$@")
    [ ${#failing[@]} -eq 0 ] && return 0
    for need in "${failing[@]}"; do
        # shellcheck disable=SC2206  # the table holds a list of names
        packages+=(${zov_packages[$need]:-})
        [ -n "${zov_unpacked[$need]:-}" ] && unpacked+=("$need")
    done
    local said="not working here: ${failing[*]}"
    [ ${#packages[@]} -gt 0 ] && said+="; installing ${packages[*]}"
    [ ${#unpacked[@]} -gt 0 ] && said+="; unpacking the arm64 packages of ${unpacked[*]}"
    echo "$said"
    if [[ " ${failing[*]} " =~ " arm64"(_libs)?" " ]] &&
        ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $zov_sudo dpkg --add-architecture arm64
    fi
    echo "(if another install holds apt's lock, this waits for it, up to 10 minutes)"
    zov_apt update -q || true
    [ ${#packages[@]} -gt 0 ] && { zov_apt install -y -q "${packages[@]}" || true; }
    for need in "${unpacked[@]}"; do zov_unpack "$need" || true; done
    mapfile -t failing < <(zov_failing "${failing[@]}")
    [ ${#failing[@]} -eq 0 ] && return 0
    local why=()
    for need in "${failing[@]}"; do why+=("$need (build/deps/$need/log)"); done
    echo "still not working after the install: $(printf '%s, ' "${why[@]}" | sed 's/, $//')" >&2
    return 1
}
