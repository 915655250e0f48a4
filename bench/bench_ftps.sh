#!/usr/bin/env bash
# Uploads one archive of SIZE_MIB MiB (default 256) over loopback to one vsftpd that offers TLS
# without demanding it, with `sejfko-cli transfer` in plain FTP ("FTP security" = 0) and over TLS
# ("FTP security" = 1, the certificate pinned), in active and in passive mode, in one run; prints
# the best time of each and the TLS/plain time ratio. `curl -T` (and `curl --ssl-reqd -k -T`)
# against the same server give the same ratio for a client everyone knows.
#
# Our side is the whole transfer as the worker makes it (connect, AUTH TLS and handshake, login,
# DELE, the upload under its temporary name, RNFR/RNTO, the listing and pruning). The file is
# read from the page cache and the server writes to BENCH_DIR (default /dev/shm, a RAM disk), so
# the figures compare the work of encryption, not the disk.
#
# Needs root (vsftpd logs in a system user made for it, "sejfkoftp"), /usr/sbin/vsftpd, openssl
# and curl. Environment: BUILD_DIR (Release build holding src/sejfko-cli, default
# ../build-ftp-rel), BENCH_DIR, SIZE_MIB, RUNS (default 3). Exit status: 2 a tool is missing,
# 3 too little space, 1 an upload arrived damaged.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
bench_cli "$here/../build-ftp-rel"
bench_tools curl openssl /usr/sbin/vsftpd cmp awk df
[[ $(id -u) == 0 ]] || { echo "run as root (vsftpd logs in a system user)" >&2; exit 2; }
runs=${RUNS:-3}
mib=${SIZE_MIB:-256}

base=${BENCH_DIR:-/dev/shm}
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if (( free_kib < (mib * 2 + 64) * 1024 )); then
    echo "too little space in $base for two copies of $mib MiB (set BENCH_DIR or SIZE_MIB)" >&2
    exit 3
fi
work=$(mktemp -d "$base/sejfko-bench-ftps.XXXXXX")
chmod 755 "$work"
cleanup() {
    exec 7>&- 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

password=Zaloha-2026
id sejfkoftp > /dev/null 2>&1 || useradd -M -d / -s /bin/false sejfkoftp
echo "sejfkoftp:$password" | chpasswd
printf 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_unix.so\n' \
    > /etc/pam.d/vsftpd-sejfko-test

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
fingerprint=$(openssl x509 -noout -fingerprint -sha256 -in "$work/cert.pem" | cut -d= -f2)

echo "data: $mib MiB in $work" >&2
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/source.fbk"
cat "$work/source.fbk" > /dev/null

root=$work/root
mkdir -p "$root" "$work/empty" "$work/config" "$work/temp"
chown sejfkoftp "$root"
cat > "$work/vsftpd.conf" << CONF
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
ssl_enable=YES
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
force_local_logins_ssl=NO
force_local_data_ssl=NO
require_ssl_reuse=YES
CONF
mkfifo "$work/server.in"
"$python" "$here/../tests/transfer/ftp_servers.py" vsftpd "$work/vsftpd.conf" \
    < "$work/server.in" > "$work/server.port" &
exec 7> "$work/server.in"
for _ in $(seq 300); do
    [[ -s $work/server.port ]] && break
    sleep 0.1
done
port=$(cat "$work/server.port")

config() { "$cli" --config-dir "$work/config" config "$1" "$2" > /dev/null; }
config "Saving kind" 1
config "Local temporary directory" "$work/temp"
config "Remote host" "127.0.0.1:$port"
config "Remote user" sejfkoftp
config "Remote password" "$password"
config "Backup count" 100
config "FTP certificate" "$fingerprint"

now() { date +%s.%N; }
name=Backup_20261208_1200_full.fbk
keep_best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
check() { cmp -s "$work/source.fbk" "$root/$name" || { echo "damaged upload" >&2; exit 1; }; }

best_ours() {  # security passive -> seconds
    local best="" t0 t1
    config "FTP security" "$1"
    config "Passive mode" "$2"
    for _ in $(seq "$runs"); do
        rm -f "$root/$name"
        ln "$work/source.fbk" "$work/temp/$name"
        config "File count for transfer" 1
        t0=$(now)
        "$cli" --config-dir "$work/config" transfer > /dev/null 2> "$work/err.txt" ||
            { cat "$work/err.txt" >&2; exit 1; }
        t1=$(now)
        check
        best=$(keep_best "$best" "$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')")
    done
    echo "$best"
}
best_curl() {  # security passive -> seconds
    local best="" t0 t1 options=(-s -S)
    [[ $2 == 1 ]] || options+=(-P 127.0.0.1)
    [[ $1 == 0 ]] || options+=(--ssl-reqd -k)
    for _ in $(seq "$runs"); do
        rm -f "$root/$name"
        t0=$(now)
        # Some curl builds cannot do active FTPS: no figure then, ours still count.
        curl "${options[@]}" -T "$work/source.fbk" \
            "ftp://sejfkoftp:$password@127.0.0.1:$port/$name" 2> "$work/curl.txt" ||
            { echo "curl: $(cat "$work/curl.txt")" >&2; echo ""; return; }
        t1=$(now)
        check
        best=$(keep_best "$best" "$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')")
    done
    echo "$best"
}

bytes=$((mib * 1024 * 1024))
printf '%-8s %-6s %10s %10s %10s %9s %9s\n' mode client "plain s" "TLS s" "TLS MB/s" \
    TLS/plain "vs curl"
for passive in 0 1; do
    mode=$([[ $passive == 1 ]] && echo passive || echo active)
    plain=$(best_ours 0 "$passive")
    tls=$(best_ours 1 "$passive")
    curl_plain=$(best_curl 0 "$passive")
    curl_tls=$(best_curl 1 "$passive")
    awk -v m="$mode" -v p="$plain" -v t="$tls" -v cp="$curl_plain" -v ct="$curl_tls" \
        -v b="$bytes" 'BEGIN {
            printf "%-8s %-6s %10.3f %10.3f %10.0f %9.2f %9s\n", m, "ours", p, t, b / t / 1e6,
                t / p, ct == "" ? "n/a" : sprintf("%.2f", ct / t)
            if (cp == "" || ct == "") printf "%-8s %-6s %10s %10s\n", m, "curl", cp == "" ? "n/a" : cp, ct == "" ? "n/a" : ct
            else printf "%-8s %-6s %10.3f %10.3f %10.0f %9.2f\n", m, "curl", cp, ct, b / ct / 1e6,
                ct / cp }'
done
