#!/bin/sh
# Makes this machine's HTTPS pair for ZX4: a self-signed certificate
# (cert.pem) and its unencrypted private key (key.pem). The certificate names
# localhost, this machine's host name, 127.0.0.1 and every IPv4 address of an
# interface that is up and running and not loopback (the rule the engine
# checks coverage with), so browsers reaching the engine by any of them
# accept it once it is trusted.
#
# Usage: gen-cert.sh [--non-interactive] [--dir FOLDER] [--force]
#   --dir     where to write the pair (default: ~/.zx4/tls)
#   --force   replace a pair that is already there (otherwise exit status 2)
# It never prompts and never prints key material. Exit status 0: a pair was
# written; 2: a pair is there and was left alone; anything else: failure.
set -eu
umask 077

folder="${HOME:-/root}/.zx4/tls"
force=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    --non-interactive) ;;
    --force) force=1 ;;
    --dir)
      [ "$#" -ge 2 ] || { echo "gen-cert.sh: --dir needs a folder" >&2; exit 64; }
      folder="$2"
      shift
      ;;
    -h | --help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *) echo "gen-cert.sh: unknown argument: $1" >&2; exit 64 ;;
  esac
  shift
done

command -v openssl > /dev/null 2>&1 || { echo "gen-cert.sh: openssl is not installed" >&2; exit 69; }

if [ "$force" -eq 0 ] && { [ -e "$folder/cert.pem" ] || [ -e "$folder/key.pem" ]; }; then
  echo "A pair is already in $folder; pass --force to replace it"
  exit 2
fi

mkdir -p "$folder"
chmod 700 "$folder"

# The addresses of interfaces that are up and running and not loopback,
# skipping 127.x, each once. The system reports an interface as running when
# its operational state is UP or UNKNOWN. `ip` is asked rather than /sys,
# which may show another network namespace.
interface_active() {
  link="$(ip -o link show dev "$1" 2> /dev/null)" || return 1
  flags="${link#*<}"
  flags=",${flags%%>*},"
  case "$flags" in *,LOOPBACK,*) return 1 ;; esac
  case "$flags" in *,UP,*) ;; *) return 1 ;; esac
  case "$link" in *" state UP "* | *" state UNKNOWN "*) return 0 ;; esac
  return 1
}

machine_addresses() {
  command -v ip > /dev/null 2>&1 || return 0
  ip -o -4 addr show 2> /dev/null | while read -r _ name _ address _; do
    name="${name%%@*}"
    interface_active "$name" || continue
    address="${address%%/*}"
    case "$address" in 127.*) continue ;; esac
    echo "$address"
  done | awk '!seen[$0]++'
}

host="$(hostname 2> /dev/null || echo zx4)"
names="DNS:localhost,IP:127.0.0.1"
case "$host" in
  "" | localhost) ;;
  *) names="DNS:$host,$names" ;;
esac
for address in $(machine_addresses); do
  names="$names,IP:$address"
done

key_temporary="$folder/.key.pem.$$"
certificate_temporary="$folder/.cert.pem.$$"
trap 'rm -f "$key_temporary" "$certificate_temporary"' EXIT INT TERM

if ! openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc \
  -keyout "$key_temporary" -out "$certificate_temporary" -days 825 \
  -subj "/CN=ZX4 on $host" -addext "subjectAltName=$names" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "extendedKeyUsage=serverAuth" > /dev/null 2>&1; then
  echo "gen-cert.sh: openssl could not make the pair" >&2
  exit 1
fi
chmod 600 "$key_temporary"
chmod 644 "$certificate_temporary"

# Both files exist: only now do they take the served names.
mv -f "$key_temporary" "$folder/key.pem"
mv -f "$certificate_temporary" "$folder/cert.pem"
echo "Wrote $folder/cert.pem and $folder/key.pem covering $names"
