# Sourced by the project's commands: installs whatever the build and tests need that this machine
# lacks. A fresh machine of the project's kind has all of it; anything missing comes from Debian.
ensure_deps() {
    local wanted=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format libgtest-dev
                  libgmock-dev libbenchmark-dev libarchive-dev libisal-dev libsqlite3-dev libssl-dev
                  sqlite3 time python3 spin android-liblog-dev unzip chromium chromium-driver
                  python3-selenium python3-pil libboost-math-dev
                  # the libc++ build: clang's standard library, GoogleTest's sources to build on it
                  libc++-dev libc++abi-dev googletest
                  # the arm64 build: the cross compiler, the emulator, arm64 GoogleTest (multiarch)
                  g++-aarch64-linux-gnu qemu-user libgtest-dev:arm64 libgmock-dev:arm64)
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "adding the arm64 architecture"
        $sudo dpkg --add-architecture arm64
    fi
    local native
    native=$(dpkg --print-architecture)
    local missing=()
    local pkg
    for pkg in "${wanted[@]}"; do
        # A name installed for two architectures is ambiguous to dpkg without one.
        dpkg -s "$pkg" >/dev/null 2>&1 || dpkg -s "$pkg:$native" >/dev/null 2>&1 ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}
