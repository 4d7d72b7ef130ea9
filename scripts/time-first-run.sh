#!/usr/bin/env bash
# Times scripts/run.sh as a fresh Debian 12 machine runs it: a new minimal bookworm root
# (debootstrap --variant=minbase, from the mirror given), a clean clone of a commit inside, and
# run.sh in it on two cores only (taskset; nproc then says 2). Prints how long each part took:
# apt's list update and download, unpacking, configuring, cmake, the build, the page, the render.
# Root only (debootstrap, chroot, bind mounts); nothing of this machine's own set-up changes.
#
#   scripts/time-first-run.sh [--cores 0,1] [--cached] [--work DIR] [COMMIT]
#
# COMMIT (default HEAD) is cloned from this repository. DIR (default /var/tmp/dazive-first-run)
# keeps the base root as base.tar, so that a repeat downloads no base system, the packages that the
# first run downloaded (debs/), and each run (runs/N: the root, about 2.5 GB, and its log with a
# time on every line).
# --cached hands apt those packages, so that it downloads nothing but its lists: a real machine
# downloads them (about 370 MB). Daemons are not started inside the root (policy-rc.d), and the
# root's ccache starts empty. Measure on an otherwise idle machine, or on cores nothing else uses:
# the load of other work slows unpacking and compiling alike.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CORES=0,1
CACHED=0
WORK=/var/tmp/dazive-first-run
MIRROR="${MIRROR:-http://deb.debian.org/debian}"
COMMIT=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) CORES=$2; shift ;;
    --cached) CACHED=1 ;;
    --work) WORK=$2; shift ;;
    *) COMMIT=$1 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "time-first-run: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "time-first-run: apt-get install debootstrap" >&2; exit 1; }
COMMIT=$(git -C "$ROOT" rev-parse --verify "$COMMIT^{commit}")
mkdir -p "$WORK/debs" "$WORK/runs"

if [ ! -f "$WORK/base.tar" ]; then
  rm -rf "$WORK/base"
  debootstrap --variant=minbase bookworm "$WORK/base" "$MIRROR"
  tar -C "$WORK/base" -cf "$WORK/base.tar" .
  rm -rf "$WORK/base"
fi

n=1
while [ -e "$WORK/runs/$n" ]; do n=$((n + 1)); done
RUN=$WORK/runs/$n
R=$RUN/root
mkdir -p "$R"
tar -C "$R" -xf "$WORK/base.tar"
# debootstrap leaves its own packages in apt's cache: this run's cache holds only what it fetches
rm -f "$R"/var/cache/apt/archives/*.deb
# the suites that a Debian 12 installation lists
cat > "$R/etc/apt/sources.list" <<EOF
deb $MIRROR bookworm main
deb $MIRROR bookworm-updates main
deb ${MIRROR%/debian}/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$R/etc/resolv.conf"
# postinst scripts would start daemons (dbus) inside the root, which outlive it
printf '#!/bin/sh\nexit 101\n' > "$R/usr/sbin/policy-rc.d"
chmod +x "$R/usr/sbin/policy-rc.d"
if [ "$CACHED" = 1 ]; then
  cp "$WORK"/debs/*.deb "$R/var/cache/apt/archives/" 2>/dev/null \
    || { echo "time-first-run: no packages in $WORK/debs yet (run once without --cached)" >&2; exit 1; }
fi
git clone -q "$ROOT" "$R/root/dazive"
git -C "$R/root/dazive" checkout -q "$COMMIT"

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" || true; done
}
trap cleanup EXIT
for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$R/$m"
  mounted+=("$R/$m")
done

echo "time-first-run: run $n, commit $COMMIT, cores $CORES, $( [ "$CACHED" = 1 ] && echo cached || echo downloading)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$RUN/load"
set +e
# shellcheck disable=SC2016 # expanded inside the root
taskset -c "$CORES" chroot "$R" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'echo "START $(nproc) cores"; cd /root/dazive && scripts/run.sh; echo "END rc=$?"' 2>&1 \
  | perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%.3f %s", time, $_' > "$RUN/log"
set -e
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$RUN/load"
if [ "$CACHED" = 0 ]; then cp -n "$R"/var/cache/apt/archives/*.deb "$WORK/debs/"; fi

# apt writes each list and each package when it has it whole: their change times end its phases
lists_done=$(stat -c '%.3Z' "$R"/var/lib/apt/lists/*_Packages* | sort -n | tail -1)
debs_done=$(stat -c '%.3Z' "$R"/var/cache/apt/archives/*.deb | sort -n | tail -1)
pkgs=("$R"/var/cache/apt/archives/*.deb)
debs=${#pkgs[@]}
mb=$(($(du -cb "${pkgs[@]}" | tail -1 | cut -f1) / 1000000))
awk -v lists="$lists_done" -v debs="$debs_done" -v cached="$CACHED" -v ndebs="$debs" -v mb="$mb" '
  { t = $1; $1 = ""; sub(/^ /, "") }
  /^START/ { start = t; cores = $2 }
  /^setup: installing/ { inst = t }
  !dpkg && /^(debconf: delaying|Selecting previously|Preparing to unpack|\(Reading database)/ { dpkg = t }
  /^Unpacking / { unpacked = t }
  /^(Setting up|Processing triggers)/ { configured = t }
  /Build files have been written/ { cmake = t }
  /^\[[0-9]+\/[0-9]+\]/ { built = t }
  /^VST3 plug-in:/ { page = t }
  /^no display/ { render = t }
  /^END/ { end = t; rc = $0 }
  function part(name, a, b) { if (a && b) printf "%-34s %6.1f s\n", name, b - a; else printf "%-34s      ?\n", name }
  END {
    printf "%d cores, %d packages fetched (%d MB)\n", cores, ndebs, mb
    if (cached) part("apt lists and cached packages", inst, dpkg)
    else { part("apt lists", inst, lists); part("download", lists, debs) }
    part("unpacking", dpkg, unpacked)
    part("configuring", unpacked, configured)
    part("= apt in all", inst, configured)
    part("cmake (configure)", configured, cmake)
    part("build", cmake, built)
    part("page (page/build.mjs)", built, page)
    part("render", render, end)
    part("= whole run", start, end)
    print rc
  }' "$RUN/log" | tee "$RUN/parts"
