#!/usr/bin/env bash
# Uploads one file of 1 GiB (SCALE=0.25 for 256 MiB) over loopback to pyftpdlib and to vsftpd,
# in active and in passive mode, with `sejfko-cli transfer` and with `curl -T` (active:
# `-P 127.0.0.1`), in one run; prints the best time and throughput of each and our throughput as
# a ratio of curl's on the same server and mode (goal: at least 1.0).
#
# Our side is the whole transfer as the worker makes it: connect, log in, DELE, PORT/PASV, STOR,
# the listing and the pruning; the file is hard-linked into the temporary directory for each
# run, so the deletion after the upload costs nothing. Both clients read the file from the page
# cache and the servers write to BENCH_DIR (default /dev/shm, a RAM disk), so the figures compare
# the clients, not the disk.
#
# Needs root (vsftpd logs in a system user made for it, "sejfkoftp"), /usr/sbin/vsftpd,
# python3-pyftpdlib and curl. Environment: BUILD_DIR (Release build holding src/sejfko-cli,
# default ../build-ftp-rel), BENCH_DIR, SCALE (default 1), RUNS (default 3). Exit status: 2 a tool
# is missing, 3 too little space, 1 an upload arrived damaged.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-$here/../build-ftp-rel}
scale=${SCALE:-1}
runs=${RUNS:-3}
cli=$build/src/sejfko-cli
if [[ ! -x $cli ]]; then
    echo "missing $cli: cmake -S $here/.. -B $build -DCMAKE_BUILD_TYPE=Release" \
        "-DSEJFKO_WITH_GUI=OFF && cmake --build $build --target sejfko-cli" >&2
    exit 2
fi
cli=$(cd "$build/src" && pwd)/sejfko-cli
python=/usr/bin/python3
for tool in curl "$python" /usr/sbin/vsftpd cmp awk df; do
    command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 2; }
done
"$python" -c 'import pyftpdlib' 2> /dev/null || { echo "missing python3-pyftpdlib" >&2; exit 2; }
[[ $(id -u) == 0 ]] || { echo "run as root (vsftpd logs in a system user)" >&2; exit 2; }

base=${BENCH_DIR:-/dev/shm}
mib=$(awk -v s="$scale" 'BEGIN { printf "%d", s * 1024 }')
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if (( free_kib < (mib * 2 + 64) * 1024 )); then
    echo "too little space in $base for two copies of $mib MiB (set BENCH_DIR or SCALE)" >&2
    exit 3
fi
work=$(mktemp -d "$base/sejfko-bench-ftp.XXXXXX")
chmod 755 "$work"
cleanup() {
    exec 7>&- 8>&- 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

password=Zaloha-2026
id sejfkoftp > /dev/null 2>&1 || useradd -M -d / -s /bin/false sejfkoftp
echo "sejfkoftp:$password" | chpasswd
printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_unix.so\n' \
    > /etc/pam.d/vsftpd-sejfko-test

# The file: incompressible, so nothing on the way could shortcut it.
echo "data: $mib MiB in $work" >&2
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/source.fbk"
cat "$work/source.fbk" > /dev/null

start_server() {  # kind root fd; the port goes to $work/KIND.port (not in a subshell: the fd
    # held open here keeps the server running)
    local kind=$1 root=$2 fd=$3
    mkfifo "$work/$kind.in"
    if [[ $kind == pyftpdlib ]]; then
        "$python" "$here/../tests/transfer/ftp_servers.py" pyftpdlib "$root" sejfkoftp \
            "$password" < "$work/$kind.in" > "$work/$kind.port" &
    else
        mkdir -p "$work/empty"
        cat > "$work/vsftpd.conf" <<CONF
listen=NO
listen_ipv6=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$root
chroot_local_user=NO
pasv_enable=YES
pasv_address=127.0.0.1
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$work/empty
pam_service_name=vsftpd-sejfko-test
check_shell=NO
seccomp_sandbox=NO
xferlog_enable=NO
CONF
        "$python" "$here/../tests/transfer/ftp_servers.py" vsftpd "$work/vsftpd.conf" \
            < "$work/$kind.in" > "$work/$kind.port" &
    fi
    eval "exec $fd> \"$work/$kind.in\""
    for _ in $(seq 300); do
        [[ -s $work/$kind.port ]] && break
        sleep 0.1
    done
}

mkdir -p "$work/pyftpdlib-root" "$work/vsftpd-root" "$work/config" "$work/temp"
chown sejfkoftp "$work/vsftpd-root"
declare -A port
start_server pyftpdlib "$work/pyftpdlib-root" 7
start_server vsftpd "$work/vsftpd-root" 8
port[pyftpdlib]=$(cat "$work/pyftpdlib.port")
port[vsftpd]=$(cat "$work/vsftpd.port")

config() { "$cli" --config-dir "$work/config" config "$1" "$2" > /dev/null; }
config "Saving kind" 1
config "Local temporary directory" "$work/temp"
config "Remote user" sejfkoftp
config "Remote password" "$password"
config "Backup count" 100

now() { date +%s.%N; }
name=Backup_20261208_1200_full.fbk
best_ours() {  # server passive -> seconds
    local server=$1 passive=$2 best="" t0 t1
    config "Remote host" "127.0.0.1:${port[$server]}"
    config "Passive mode" "$passive"
    for _ in $(seq "$runs"); do
        rm -f "$work/$server-root/$name"
        ln "$work/source.fbk" "$work/temp/$name"
        config "File count for transfer" 1
        t0=$(now)
        "$cli" --config-dir "$work/config" transfer > /dev/null 2> "$work/err.txt" ||
            { cat "$work/err.txt" >&2; exit 1; }
        t1=$(now)
        cmp -s "$work/source.fbk" "$work/$server-root/$name" || { echo "damaged upload" >&2; exit 1; }
        best=$(awk -v a="$best" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')" \
            'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}
best_curl() {  # server passive -> seconds
    local server=$1 passive=$2 best="" t0 t1 mode=()
    [[ $passive == 1 ]] || mode=(-P 127.0.0.1)
    for _ in $(seq "$runs"); do
        rm -f "$work/$server-root/$name"
        t0=$(now)
        curl -s -S "${mode[@]}" -T "$work/source.fbk" \
            "ftp://sejfkoftp:$password@127.0.0.1:${port[$server]}/$name"
        t1=$(now)
        cmp -s "$work/source.fbk" "$work/$server-root/$name" || { echo "damaged upload" >&2; exit 1; }
        best=$(awk -v a="$best" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')" \
            'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}

bytes=$((mib * 1024 * 1024))
printf '%-10s %-8s %12s %12s %12s %12s %7s\n' server mode "ours s" "ours MB/s" "curl s" \
    "curl MB/s" ratio
for server in pyftpdlib vsftpd; do
    for passive in 0 1; do
        ours=$(best_ours "$server" "$passive")
        theirs=$(best_curl "$server" "$passive")
        awk -v srv="$server" -v mode="$([[ $passive == 1 ]] && echo passive || echo active)" \
            -v o="$ours" -v c="$theirs" -v b="$bytes" 'BEGIN {
                printf "%-10s %-8s %12.3f %12.0f %12.3f %12.0f %7.2f\n", srv, mode, o,
                    b / o / 1e6, c, b / c / 1e6, c / o }'
    done
done
