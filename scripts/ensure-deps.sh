# Sourced by the project's commands: installs whatever the build and tests need that this machine
# lacks. A fresh machine of the project's kind has all of it; anything missing comes from Debian.
ensure_deps() {
    local wanted=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format libgtest-dev
                  libgmock-dev libbenchmark-dev libarchive-dev libsqlite3-dev libssl-dev sqlite3
                  time python3 spin android-liblog-dev unzip chromium chromium-driver
                  python3-selenium python3-pil libboost-math-dev)
    local missing=()
    local pkg
    for pkg in "${wanted[@]}"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}
