# Debian roots for the tests: built by debootstrap from this machine's own
# apt sources, kept in a cache outside the checkout while their stamp holds,
# and entered with chroot in namespaces of their own. Sourced by archs.sh
# (other architectures) and todays-r.sh (today's R on amd64), after they set
# `self` to their own absolute path (the checkout is one folder above); each
# then calls `roots_dispatch "$@"`, since in_root enters a root by running
# the sourcing script again.
#
# The namespaces: a user namespace that maps uids 0..65536 to themselves (so
# the root's files keep their owners), with mounts and pids of its own.
# Where an architecture needs qemu, ROOTS_BINFMT (see binfmt_path) says how:
# "private" mounts a binfmt_misc of the namespace's own and registers qemu
# there; "host" relies on the host's own registrations.

checkout=$(cd "${self%/*}/.." && pwd)

# Bumped whenever the way a root is built changes, so cached roots go.
roots_recipe=1

qemu_name() {
    case $1 in
        i386|amd64) echo ;;
        arm64) echo aarch64 ;;
        s390x) echo s390x ;;
        *) echo "roots: unknown architecture $1" >&2; return 2 ;;
    esac
}

# --- Inside the new namespaces --------------------------------------------
# The uid map is written from outside after unshare; only an exec after that
# gives this namespace's root its capabilities. Returns when not called so.
roots_dispatch() {
    if [ "${1:-}" = --mapped ]; then
        shift
        until grep -q . /proc/self/uid_map; do sleep 0.05; done
        exec "$self" --enter "$@"
    fi
    [ "${1:-}" = --enter ] || return 0
    root=$2 qemu=$(qemu_name "$3")
    shift 3
    if [ -n "$qemu" ] && [ "${ROOTS_BINFMT:-private}" = private ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || {
            echo "roots: no binfmt_misc of a user namespace's own here (Linux 6.7 or later has it)" >&2
            exit 1
        }
        # The host's own registration line (magic, mask, flags "F" among
        # them, so the interpreter is opened now, outside the root).
        cat "/usr/lib/binfmt.d/qemu-$qemu.conf" >/proc/sys/fs/binfmt_misc/register
    fi
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc" 2>/dev/null || mount --rbind /proc "$root/proc"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive NOT_CRAN="${NOT_CRAN:-}" MAKEFLAGS=-j2 \
        $(env | grep '^VELMORA_[A-Z_]*=[^ ]*$') "$@"
}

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

# How qemu runs for the architectures $*, in a line "PATH REASON": PATH is
# "private" where this kernel mounts a binfmt_misc in a user namespace
# (Linux 6.7 or later), else "host" where the host has registered every
# needed qemu with the flag F (fix-binary: the interpreter is opened at
# registration, so it works inside a chroot), else "none", REASON saying
# what is missing. Nothing in the host's binfmt_misc is changed.
# ROOTS_NO_PRIVATE_BINFMT=1 behaves as if the private mount failed, and
# ROOTS_HOST_BINFMT is where the host's registrations are read
# (/proc/sys/fs/binfmt_misc), so that each path can be tried on any kernel.
binfmt_path() {
    needed=
    for a in "$@"; do needed="$needed $(qemu_name "$a")"; done
    [ -n "$(echo $needed)" ] || { echo "private"; return; }
    if [ -z "${ROOTS_NO_PRIVATE_BINFMT:-}" ] &&
       unshare --user --map-root-user --mount -- \
           mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
        echo "private"
        return
    fi
    host=${ROOTS_HOST_BINFMT:-/proc/sys/fs/binfmt_misc}
    missing=
    for q in $needed; do
        entry="$host/qemu-$q"
        if [ "$(cat "$host/status" 2>/dev/null)" = enabled ] && [ "$(head -1 "$entry" 2>/dev/null)" = enabled ] &&
           sed -n 's/^flags: //p' "$entry" | grep -q F; then
            continue
        fi
        missing="$missing qemu-$q"
    done
    if [ -z "$missing" ]; then
        echo "host"
    else
        kernel="this kernel ($(uname -r)) has no binfmt_misc of a user namespace's own (Linux 6.7 or later)"
        [ -z "${ROOTS_NO_PRIVATE_BINFMT:-}" ] || kernel="ROOTS_NO_PRIVATE_BINFMT is set"
        echo "none $kernel, and $host registers no${missing} with the flag F (Debian's qemu-user-static with binfmt-support registers them so)"
    fi
}

# --- The mirror and releases, from this machine's apt sources -----------------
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
# lists every architecture of $wanted (and, if set, has the Origin
# $wanted_origin): "uri suite keyring codename".
pick_release() {
    apt_entries | while read -r uri suite key comps; do
        case $suite in *-*|*/*) continue ;; esac
        release=$(wget -qO- "${uri%/}/dists/$suite/Release" 2>/dev/null) || continue
        archs=$(echo "$release" | sed -n 's/^Architectures: //p')
        ok=yes
        for a in $wanted; do
            case " $archs " in *" $a "*) ;; *) ok=no ;; esac
        done
        [ -z "${wanted_origin:-}" ] || echo "$release" | grep -qx "Origin: $wanted_origin" || continue
        codename=$(echo "$release" | sed -n 's/^Codename: //p')
        [ $ok = yes ] && [ -n "$codename" ] || continue
        echo "$uri $suite $key $codename"
        break
    done
}

# pick_release's answer, kept in the file $1 with what it was made from
# (the first line of $2 names the question), so that a run with warm roots
# and unchanged sources needs no network. Sets uri, suite, key, codename.
cached_release() {
    choice="$2
$(apt_entries)"
    if [ -f "$1" ] && [ "$(sed 1d "$1")" = "$choice" ]; then
        set -- $(head -1 "$1")
    else
        picked=$(pick_release)
        [ -n "$picked" ] && printf '%s\n%s\n' "$picked" "$choice" >"$1"
        set -- $picked
    fi
    [ $# -eq 4 ] || return 1
    uri=$1 suite=$2 key=$3 codename=$4
}

# --- One root ------------------------------------------------------------------
# The root $1/root of architecture $2, built from release $3 and the
# one-line apt sources $4 (with the apt configuration $root_apt_conf,
# debootstrap's script $root_script if set, uri and key from
# cached_release), holding the Debian packages $5, then the further setup
# command $6, if any, run in it as root; reused while its stamp (recipe,
# release, architecture, packages, sources, configuration, setup) holds.
# Holds the root's lock (fd 9) until the calling shell ends.
ensure_root() {
    dir=$1 arch=$2 release=$3 root_sources=$4 packages=$5 setup=${6:-}
    mkdir -p "$dir"
    exec 9>"$dir/lock"
    flock 9
    stamp=$(printf 'recipe %s\nrelease %s\narch %s\npackages %s\nsources\n%s\n' \
        "$roots_recipe" "$release" "$arch" "$(echo $packages | tr ' ' '\n' | sort -u | tr '\n' ' ')" \
        "$root_sources")
    [ -z "${root_apt_conf:-}" ] || stamp="$stamp
apt.conf $root_apt_conf"
    [ -z "$setup" ] || stamp="$stamp
setup $(printf '%s' "$setup" | cksum)"
    if [ -d "$dir/root" ] && [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ]; then
        echo "== reusing $dir/root"
        return
    fi
    rm -f "$dir/stamp"
    rm -rf "$dir/new"
    keyring=
    [ "$key" != - ] && keyring="--keyring=$key"
    echo "== debootstrap $release ($arch) from $uri"
    # shellcheck disable=SC2086
    debootstrap --arch="$arch" --variant=minbase --foreign $keyring \
        "$release" "$dir/new" "$uri" ${root_script:-}
    # As in a container: /dev is the host's, bound in, not made by mknod.
    in_root "$dir/new" "$arch" env container=lxc /debootstrap/debootstrap --second-stage
    echo "$root_sources" >"$dir/new/etc/apt/sources.list"
    [ -z "${root_apt_conf:-}" ] || echo "$root_apt_conf" >"$dir/new/etc/apt/apt.conf.d/90velmora"
    cp -L /etc/resolv.conf "$dir/new/etc/resolv.conf"
    # shellcheck disable=SC2086
    in_root "$dir/new" "$arch" sh -c "apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends $packages >/dev/null && apt-get clean"
    [ -z "$setup" ] || in_root "$dir/new" "$arch" sh -c "$setup"
    rm -rf "$dir/root"
    mv "$dir/new" "$dir/root"
    echo "$stamp" >"$dir/stamp"
}

# ROOT/velmora emptied of an earlier run's results, and a fresh copy of the
# checkout at ROOT/velmora/velmora (dev/build.sh's).
copy_checkout() {
    rm -rf "$1/velmora"
    "$checkout/dev/build.sh" --copy-only "$1/velmora" >/dev/null
}

# Runs `$1 ITEM` for each ITEM of $4... in parallel, each into the log
# CACHE/ITEM.log (CACHE is $2), then prints, in order, each one's
# CACHE/ITEM/result, and for each that failed the part of its log from a
# line "== what failed" on (its last 30 lines where it has none), naming it
# $3ITEM. Fails if any failed.
run_each() {
    run=$1 logs=$2 prefix=$3
    shift 3
    pids=
    for item in "$@"; do
        rm -f "$logs/$item/result"
        ("$run" "$item") >"$logs/$item.log" 2>&1 &
        pids="$pids $!"
    done
    status=0
    for pid in $pids; do
        item=$1
        shift
        if ! wait "$pid"; then
            status=1
            echo "$prefix$item: failed; from $logs/$item.log:"
            if grep -q '^== what failed$' "$logs/$item.log"; then
                sed -n '/^== what failed$/,$p' "$logs/$item.log"
            else
                tail -30 "$logs/$item.log"
            fi
        fi
        [ ! -f "$logs/$item/result" ] || cat "$logs/$item/result"
    done
    return $status
}
