# Helpers shared by the CI scripts; sourced, not run.
# shellcheck shell=bash

# Installs those of the Debian packages "$@" that are missing; a name ending
# in :ARCH (i386, arm64) turns on that architecture first.
need() {
    local missing=() p t0=$SECONDS
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' \
            || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    for p in "${missing[@]}"; do
        [[ $p == *:* ]] || continue
        dpkg --print-foreign-architectures | grep -qx "${p##*:}" \
            || dpkg --add-architecture "${p##*:}"
    done
    # Another apt-get at work (a second CI script, a person) is waited for:
    # install by apt's lock timeout, update, which has none, by tries.
    local wait=(-o DPkg::Lock::Timeout=600) try
    for try in 1 2 3 4 5 6; do
        apt-get "${wait[@]}" update -qq && break
        [ "$try" -lt 6 ] || return 1
        sleep 10
    done
    DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}" >/dev/null
    echo "installed ${missing[*]} in $((SECONDS - t0)) s"
}

# Compiles through ccache (Debian's), every build of the tree into one cache,
# build-ccache, unless the caller names another.  Paths go to ccache relative
# to the tree, so that builds with the same compiler and flags in different
# build directories share their objects: the README's build and the cpus
# build, the mutants' copies, a file rebuilt unchanged.
usecache() {
    need ccache
    # Without the build directory in the hash of objects with debug
    # information: the sanitizer and fuzz builds share theirs.
    export CCACHE_DIR=${CCACHE_DIR:-$PWD/build-ccache} CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
}

# The CMake arguments of the sanitizer and fuzz builds (Clang), one set so
# that ccache hands the sanitizer builds' objects to the fuzz build: -O1,
# which the sanitizers advise, and line tables alone, all their reports
# need (the AVX-512 path's file compiles in 55 CPU-s against 145 at
# RelWithDebInfo's -O2 -g).
# shellcheck disable=SC2034  # used by the scripts that source this
sanitizeflags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG")

# checkrun EXPECT COMMAND...: runs the self-test COMMAND and requires exit
# status 0 and, byte for byte, the output EXPECT.
checkrun() {
    local expect=$1 out status=0
    shift
    out=$(mktemp)
    "$@" >"$out" || status=$?
    if [ "$status" -ne 0 ] || ! cmp -s "$out" <(printf '%s' "$expect"); then
        echo "FAIL: $* exited with status $status and printed:"
        od -c "$out"
        rm -f "$out"
        return 1
    fi
    rm -f "$out"
    echo "ok: $* printed exactly the total line with count 0, status 0"
}

# Marks a step, with the seconds since the script started.
step() { echo "--- $* (at $SECONDS s)"; }
