# Shared set-up for the project's commands: installs what is missing from Debian's
# packages when run as root, and says exactly what to install otherwise.
QUILL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QUILL_ROOT
QUILL_JOBS="${QUILL_JOBS:-$(nproc 2>/dev/null || echo 2)}"
export QUILL_JOBS

quill_need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "quill: installing ${missing[*]}"
        if [ ! -f /tmp/.quill-apt-updated ]; then
            apt-get -o DPkg::Lock::Timeout=900 update -q >/dev/null && touch /tmp/.quill-apt-updated
        fi
        # Waits for another apt-get or dpkg that holds the lock instead of failing at once.
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
            --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "quill: missing packages; run: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# The plug-in names (matlab/plugins.txt, the one list of them), one a line.
quill_plugins() {
    grep -v '^#' "$QUILL_ROOT/matlab/plugins.txt" | grep .
}

# Configure and build a CMake preset (extra -D options may follow).
quill_build_preset() {
    local preset="$1"
    shift
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset" -j "$QUILL_JOBS"
}
