#!/bin/sh
# Real R on other machines: for each architecture, a Debian root built by
# debootstrap from this machine's own apt sources, entered with chroot (i386
# natively, arm64 and s390x under qemu-user-static), where velmora is
# installed from this checkout and its R suite runs.
#
#   tests/archs/run.sh CACHE_DIR [ARCH...]
#
# ARCH is any of i386 arm64 s390x (all by default); they run in parallel.
# ARCHS_PACKAGES names the Debian packages each root holds; ARCHS_SCRATCH is
# the checkout's scratch folder, left out of the copy. Prints for each
#   archs-<arch>: <N> passed, <F> failed, <S> skipped
#   archs-<arch> kernel: <name>
# and fails if any expectation fails, no expectation runs, or arm64 does not
# pick a NEON kernel. A root is kept in CACHE_DIR/<arch> and reused while its
# stamp (release, sources, packages, recipe) matches; otherwise rebuilt.
# Needs root: the chroot runs in a user namespace of its own, which maps
# uids 0..65535 to themselves and holds a private binfmt_misc, so that qemu
# is registered for that namespace only.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
checkout=$(cd "$here/../.." && pwd)

# Bumped whenever the way a root is built changes, so cached roots go.
recipe=1

# The suite as it runs inside a root, from the package's source copy at
# /velmora/src against the library /velmora/lib; it must print a line
# "suite: <N> passed, <F> failed, <S> skipped". The only line to change to
# run the suite some other way.
suite_command='Rscript /velmora/src/tests/archs/suite.R /velmora/src/tests/testthat'

qemu_name() {
    case $1 in
        i386) echo ;;
        arm64) echo aarch64 ;;
        s390x) echo s390x ;;
        *) echo "archs: unknown architecture $1" >&2; return 2 ;;
    esac
}

# --- Inside the new namespaces --------------------------------------------
# The uid map is written from outside after unshare; only an exec after that
# gives this namespace's root its capabilities.
if [ "${1:-}" = --mapped ]; then
    shift
    until grep -q . /proc/self/uid_map; do sleep 0.05; done
    exec "$self" --enter "$@"
fi
if [ "${1:-}" = --enter ]; then
    root=$2 qemu=$(qemu_name "$3")
    shift 3
    if [ -n "$qemu" ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || {
            echo "archs: no binfmt_misc of a user namespace's own here (Linux 6.7 or later has it)" >&2
            exit 1
        }
        # The host's own registration line (magic, mask, flags "F" among
        # them, so the interpreter is opened now, outside the root).
        cat "/usr/lib/binfmt.d/qemu-$qemu.conf" >/proc/sys/fs/binfmt_misc/register
    fi
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc" 2>/dev/null || mount --rbind /proc "$root/proc"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive NOT_CRAN="${NOT_CRAN:-}" VELMORA_PLANT_FAILURE="${VELMORA_PLANT_FAILURE:-}" \
        MAKEFLAGS="${ARCHS_MAKEFLAGS:-}" "$@"
fi

# Runs a command in the root $1 of architecture $2. Stopped, it kills the
# namespace's first process, and so everything in it (the parent-death
# signal of --kill-child does not survive the exec that gains capabilities).
in_root() {
    unshare --user --mount --pid --fork --kill-child -- "$self" --mapped "$@" &
    pid=$!
    trap 'kill -KILL $(cat "/proc/$pid/task/$pid/children" 2>/dev/null) "$pid" 2>/dev/null; exit 1' INT TERM HUP
    while [ "$(readlink "/proc/$pid/ns/user")" = "$(readlink /proc/self/ns/user)" ]; do
        sleep 0.02
    done
    echo "0 0 65536" >"/proc/$pid/uid_map"
    echo "0 0 65536" >"/proc/$pid/gid_map"
    status=0
    wait "$pid" || status=$?
    trap - INT TERM HUP
    return $status
}

# --- The release and mirror, from this machine's apt sources ---------------
# One line per (uri, suite) of a "deb" entry: uri suite keyring components.
# Both formats: one-line .list and deb822 .sources.
apt_entries() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '
            /^[ \t]*deb[ \t]/ {
                key = "-"; i = 2
                if ($2 ~ /^\[/) {
                    while (i <= NF) {
                        if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
                        if ($(i++) ~ /\]$/) break
                    }
                }
                uri = $(i++); suite = $(i++); comps = ""
                for (; i <= NF && $i !~ /^#/; i++) comps = comps " " $i
                print uri, suite, key comps
            }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush(   u, s, n, m, us, ss) {
                if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
                    n = split(uris, us, " "); m = split(suites, ss, " ")
                    for (u = 1; u <= n; u++) for (s = 1; s <= m; s++)
                        print us[u], ss[s], (key ~ /^\// ? key : "-"), comps
                }
                types = uris = suites = comps = key = enabled = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { next }  # continuation of a field (an inline key)
            {
                field = tolower($1); sub(/:$/, "", field)
                value = $0; sub(/^[^:]*:[ \t]*/, "", value)
                if (field == "types") types = value
                else if (field == "uris") uris = value
                else if (field == "suites") suites = value
                else if (field == "components") comps = value
                else if (field == "signed-by") key = value
                else if (field == "enabled") enabled = value
            }
            END { flush() }' "$f"
    done
}

# The first release suite (not -updates, -security, ...) whose Release file
# lists every wanted architecture: "uri suite keyring codename".
pick_release() {
    apt_entries | while read -r uri suite key comps; do
        case $suite in *-*|*/*) continue ;; esac
        release=$(wget -qO- "${uri%/}/dists/$suite/Release" 2>/dev/null) || continue
        archs=$(echo "$release" | sed -n 's/^Architectures: //p')
        ok=yes
        for a in $wanted; do
            case " $archs " in *" $a "*) ;; *) ok=no ;; esac
        done
        codename=$(echo "$release" | sed -n 's/^Codename: //p')
        [ $ok = yes ] && [ -n "$codename" ] || continue
        echo "$uri $suite $key $codename"
        break
    done
}

# --- One architecture --------------------------------------------------------
build_root() {
    arch=$1 dir=$2
    rm -rf "$dir/new"
    keyring=
    [ "$key" != - ] && keyring="--keyring=$key"
    echo "== debootstrap $codename ($arch) from $uri"
    # shellcheck disable=SC2086
    debootstrap --arch="$arch" --variant=minbase --foreign $keyring \
        "$codename" "$dir/new" "$uri"
    # As in a container: /dev is the host's, bound in, not made by mknod.
    in_root "$dir/new" "$arch" env container=lxc /debootstrap/debootstrap --second-stage
    echo "$sources" >"$dir/new/etc/apt/sources.list"
    cp -L /etc/resolv.conf "$dir/new/etc/resolv.conf"
    # shellcheck disable=SC2086
    in_root "$dir/new" "$arch" sh -c "apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends $ARCHS_PACKAGES >/dev/null && apt-get clean"
    rm -rf "$dir/root"
    mv "$dir/new" "$dir/root"
}

run_arch() {
    arch=$1 dir="$cache/$1"
    mkdir -p "$dir"
    exec 9>"$dir/lock"
    flock 9
    stamp=$(printf 'recipe %s\nrelease %s\narch %s\npackages %s\nsources\n%s\n' \
        "$recipe" "$codename" "$arch" "$(echo $ARCHS_PACKAGES | tr ' ' '\n' | sort -u | tr '\n' ' ')" \
        "$sources")
    if [ -d "$dir/root" ] && [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
        echo "== reusing $dir/root"
    else
        rm -f "$dir/stamp"
        build_root "$arch" "$dir"
        echo "$stamp" >"$dir/stamp"
    fi

    root="$dir/root"
    rm -rf "$root/velmora"
    mkdir -p "$root/velmora/src" "$root/velmora/lib"
    (cd "$checkout" && tar -cf - --exclude="./${ARCHS_SCRATCH:-scratch}" --exclude=./.git --exclude='*.o' \
        --exclude='*.so' --exclude='*.dll' .) | tar -xf - -C "$root/velmora/src"
    in_root "$root" "$arch" sh -c '
        set -e
        cd /velmora/src
        R CMD INSTALL --no-test-load -l /velmora/lib . >/velmora/install.log 2>&1 ||
            { cat /velmora/install.log; exit 1; }
        strict="-O2 -Wall -Wextra -pedantic -Werror -Iinst/include"
        { g++ -x c++ -std=c++11 $strict -o /velmora/kernel tests/archs/kernel.cpp &&
          gcc -x c -std=c99 $strict -o /velmora/kernel-c tests/archs/kernel.cpp; } >/velmora/kernel.txt 2>&1 &&
        /velmora/kernel >/velmora/kernel.txt 2>&1 && /velmora/kernel-c >/velmora/kernel-c.txt 2>&1 &&
        cmp -s /velmora/kernel.txt /velmora/kernel-c.txt || touch /velmora/kernel.failed
        R_LIBS=/velmora/lib '"$suite_command"' >/velmora/suite.log 2>&1 || true'
    cat "$root/velmora/suite.log"
    counts=$(sed -n 's/^suite: //p' "$root/velmora/suite.log" | tail -1)
    kernel=$(cat "$root/velmora/kernel.txt")
    [ ! -e "$root/velmora/kernel.failed" ] || kernel="none: $kernel"
    {
        sed -n "s/^skipped /archs-$arch skipped: /p; s/^FAILED /archs-$arch FAILED: /p" "$root/velmora/suite.log"
        echo "archs-$arch: ${counts:-no result}"
        echo "archs-$arch kernel: $kernel"
    } >"$dir/result"
    case $counts in
        *" 0 failed,"*) ;;
        *) echo "archs-$arch: the suite failed or gave no result"; return 1 ;;
    esac
    case $arch:$kernel in
        *:none:*) echo "archs-$arch: the kernel probe failed"; return 1 ;;
        arm64:*neon*|i386:*|s390x:*) ;;
        *) echo "archs-$arch: kernel $kernel is not a NEON one"; return 1 ;;
    esac
}

# --- All of them -------------------------------------------------------------
[ $# -ge 1 ] || { echo "usage: $0 CACHE_DIR [ARCH...]" >&2; exit 2; }
[ -n "${ARCHS_PACKAGES:-}" ] || { echo "archs: ARCHS_PACKAGES is empty" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "archs: needs root (debootstrap, and the namespaces' uid map)" >&2; exit 2; }
mkdir -p "$1"
cache=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- i386 arm64 s390x
wanted="$*"
for arch in $wanted; do qemu_name "$arch" >/dev/null; done

# The choice is kept with what it was made from, so that a run with warm
# roots and unchanged sources needs no network.
choice="archs $wanted
$(apt_entries)"
if [ -f "$cache/release" ] && [ "$(sed 1d "$cache/release")" = "$choice" ]; then
    set -- $(head -1 "$cache/release")
else
    set -- $(pick_release)
    [ $# -eq 4 ] && printf '%s\n%s\n' "$*" "$choice" >"$cache/release"
fi
[ $# -eq 4 ] || { echo "archs: no deb source in /etc/apt lists a release for: $wanted" >&2; exit 1; }
uri=$1 suite=$2 key=$3 codename=$4
# The root's own sources: this machine's entries for the release and its
# siblings (updates, security), in one-line form.
sources=$(apt_entries | while read -r u s k c; do
    case $s in "$suite"|"$suite"-*) echo "deb $u $s $c" ;; esac
done)

pids=
for arch in $wanted; do
    rm -f "$cache/$arch/result"
    (run_arch "$arch") >"$cache/$arch.log" 2>&1 &
    pids="$pids $!"
done
status=0
set -- $wanted
for pid in $pids; do
    arch=$1
    shift
    if ! wait "$pid"; then
        status=1
        echo "archs-$arch: failed; the end of $cache/$arch.log:"
        tail -30 "$cache/$arch.log"
    fi
    [ -f "$cache/$arch/result" ] && cat "$cache/$arch/result"
done
exit $status
