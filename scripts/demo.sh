#!/usr/bin/env bash
# The demonstration: the service at work on a chain of rules.
#
#   scripts/demo.sh [--no-build] [--build-dir DIR] [--keep] [--gui [--shots DIR]]
#
# Installs the dependencies and builds the test tree (scripts/build.sh test;
# --no-build skips both and uses the tree as it is), then, in a temporary
# folder that is also the platform prefix (HALVARN_PLATFORM_ROOT):
#   1. lays down a test PKI (make_pki) and a profile "demo" (hkreg import):
#        Rule 1 ENCR  in/encrypt        -> exchange/encrypted  (to the GOST and RSA users)
#        Rule 2 DECR  exchange/encrypted -> out/decrypted      (with the GOST user's key store)
#        Rule 3 HASH  in/hash           -> out/hashed          (data file and hash report)
#        Rule 4 B64E  in/base64         -> exchange/base64
#        Rule 5 B64D  exchange/base64   -> out/decoded
#   2. installs and starts the service (Brenvik install/start demo);
#   3. drops the sample files into the three input folders and waits (with a
#      deadline) until every rule has handled every file;
#   4. shows the outputs and the day's logs, checks them (decrypted and
#      decoded files equal the samples byte for byte, the hash report holds
#      the GOST R 34.11-2012 digest that `openssl dgst` computes, every rule
#      logged a success record per file, no error record), stops and deletes
#      the service and checks that its process is gone.
#   5. with --gui, opens the configuration program on the demonstration's
#      prefix and the monitor on its logs, one after the other, on the display
#      in DISPLAY or else on a virtual display of its own (with openbox
#      framing the windows when it is installed), photographs their windows
#      into the temporary folder and closes them (scripts/show-programs.sh); the
#      pictures are copied to --shots DIR (default <build dir>/demo-screenshots)
#      and their paths printed at the end.
# The temporary folder is removed at the end unless --keep is given.
#
# Exit code 0 when every check passed, 1 when one failed, 77 when it cannot
# run (not root and no sudo): ctest runs it as the tests "Demo" and "DemoGui".
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$top/build/test"
do_build=1
keep=0
gui=0
shots=
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build-dir) build_dir=$(cd "$2" && pwd); shift ;;
    --keep) keep=1 ;;
    --gui) gui=1 ;;
    --shots) case "$2" in /*) shots=$2 ;; *) shots=$PWD/$2 ;; esac; shift ;;
    *) echo "usage: $0 [--no-build] [--build-dir DIR] [--keep] [--gui [--shots DIR]]" >&2; exit 2 ;;
  esac
  shift
done
shots=${shots:-$build_dir/demo-screenshots}

started=$SECONDS
if [ "$do_build" = 1 ]; then
  echo "== Installing the dependencies and building the test tree"
  "$top/scripts/install-deps.sh"
  "$top/scripts/build.sh" test
fi

# The machine registry and the service manager are root's.
if [ "$(id -u)" -ne 0 ]; then
  args=(--no-build --build-dir "$build_dir")
  [ "$keep" = 1 ] && args+=(--keep)
  [ "$gui" = 1 ] && args+=(--gui --shots "$shots")
  if command -v sudo >/dev/null && { [ -t 0 ] || sudo -n true 2>/dev/null; }; then
    # The user's display goes along, with the key that opens it.
    display=()
    [ -n "${DISPLAY:-}" ] && display=(DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}")
    exec sudo env "${display[@]}" "$0" "${args[@]}"
  fi
  echo "The demonstration runs as root (or through sudo)." >&2
  exit 77
fi

brenvik="$build_dir/Brenvik"
hkreg="$build_dir/hkreg"
make_pki="$build_dir/tests/make_pki"
for program in "$brenvik" "$hkreg" "$make_pki"; do
  [ -x "$program" ] || { echo "missing $program: build the tree first (scripts/build.sh test)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/halvarn-demo.XXXXXX)
export HALVARN_PLATFORM_ROOT="$work/root"
profile=demo
service="Halvarn-$profile"
service_pid=

# The pid of the running service, from the service manager's status record.
service_pid_now() {
  local status
  for status in "$HALVARN_PLATFORM_ROOT"/run/halvarn-platform/services/*/0.status; do
    [ -f "$status" ] && sed -n 's/^pid=//p' "$status"
  done | head -n 1
}

cleanup() {
  local rc=$?
  # Whatever happened, leave no service behind.
  if [ -n "${HALVARN_PLATFORM_ROOT:-}" ] && [ -d "$HALVARN_PLATFORM_ROOT" ]; then
    "$brenvik" stop "$profile" >/dev/null 2>&1 || true
    "$brenvik" delete "$profile" >/dev/null 2>&1 || true
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
      kill -KILL "$service_pid" 2>/dev/null || true
    fi
  fi
  if [ "$keep" = 1 ]; then
    echo "The demonstration's folder is kept: $work"
  else
    rm -rf "$work"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'echo "demo.sh: line $LINENO failed" >&2' ERR
trap 'exit 130' INT TERM

# shellcheck source=scripts/checks.sh
. "$top/scripts/checks.sh"

# Quoted text of the registry text format.
q() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

echo "== Test PKI in $work/pki"
declare -A pki
while IFS= read -r line; do
  pki[${line%%=*}]=${line#*=}
done < <("$make_pki" "$work/pki" user-gost user-rsa)
echo "  recipient 1: ${pki[user-gost.subject]}"
echo "  recipient 2: ${pki[user-rsa.subject]}"
echo "  key store:   ${pki[user-gost.pse]}"
echo "  local store: ${pki[store]}"

in_encrypt="$work/in/encrypt" in_hash="$work/in/hash" in_base64="$work/in/base64"
encrypted="$work/exchange/encrypted" base64="$work/exchange/base64"
decrypted="$work/out/decrypted" hashed="$work/out/hashed" decoded="$work/out/decoded"
errors="$work/errors" logs="$work/logs" samples="$work/samples"
mkdir -p "$in_encrypt" "$in_hash" "$in_base64" "$encrypted" "$base64" "$decrypted" "$hashed" "$decoded" \
  "$errors" "$logs" "$samples"

echo "== Profile '$profile' (hkreg import)"
key='HKEY_LOCAL_MACHINE\SOFTWARE\ORLANT\Halvarn'
rule() {  # rule NUMBER OPERATION DESCRIPTION IN OUT MASK [CRYPTO]
  echo "[$key\\$profile\\rules\\Rule $1]"
  echo "\"Operation\" = sz $(q "$2")"
  echo "\"Descryption\" = sz $(q "$3")"
  echo "\"Is on\" = dword 1"
  echo "\"Path In\" = sz $(q "$4")"
  echo "\"Path Out\" = sz $(q "$5")"
  echo "\"Path Error\" = sz $(q "$errors")"
  echo "\"Mask num\" = dword 1"
  echo "\"M0\" = sz $(q "$6")"
  if [ "${7:-}" = crypto ]; then
    echo "\"ZCSProfile\" = sz \"demo-gost\""
    echo "\"PSE\" = sz $(q "${pki[user-gost.pse]}")"
    echo "\"LOCAL\" = sz $(q "${pki[store]}")"
  fi
  echo
}
{
  echo "hkreg-text 1"
  echo "[$key]"
  echo "\"LogPath\" = sz $(q "$logs")"
  echo
  echo "[$key\\$profile]"
  echo "\"ZCSProfile\" = multi_sz \"demo-gost\""
  echo "\"NotUseLDAP\" = multi_sz \"1\""
  echo "\"NotLoadCrl\" = multi_sz \"1\""
  echo "\"Handler timeout\" = dword 1"
  echo "\"Rename conf files\" = dword 1"
  echo
  rule 0 ENCR "encrypt" "$in_encrypt" "$encrypted" "*" crypto
  echo "\"Ext num\" = dword 2"
  echo "\"C0\" = sz $(q "${pki[user-gost.subject]}")"
  echo "\"C1\" = sz $(q "${pki[user-rsa.subject]}")"
  echo
  rule 1 DECR "decrypt" "$encrypted" "$decrypted" "*.p7e" crypto
  rule 2 HASH "hash" "$in_hash" "$hashed" "*" crypto
  rule 3 B64E "to Base64" "$in_base64" "$base64" "*"
  rule 4 B64D "from Base64" "$base64" "$decoded" "*.b64"
} >"$work/profile.reg"
"$hkreg" import "$work/profile.reg"
"$hkreg" query "HKLM\\SOFTWARE\\ORLANT\\Halvarn\\$profile\\rules"

echo "== Installing and starting the service"
out=$("$brenvik" install "$profile" || true)
echo "$out"
[[ "$out" == *"Service '$service' installed successfully"* ]] || { echo "install failed" >&2; exit 1; }
out=$("$brenvik" start "$profile" || true)
echo "$out"
[[ "$out" == *"Service '$service' started successfully."* ]] || { echo "start failed" >&2; exit 1; }
service_pid=$(service_pid_now)
echo "  service process: ${service_pid:-?}"

echo "== Sample files"
{
  echo "Quarterly statement"
  for i in $(seq 1 200); do printf 'line %03d: account %06d, amount %d.%02d\n' "$i" $((i * 7919 % 1000000)) $((i * 37)) $((i % 100)); done
} >"$samples/statement 2024-Q3.txt"
head -c 1048576 /dev/urandom >"$samples/scan.bin"
printf 'date;debit;credit\n2024-07-01;100.00;0\n2024-07-02;0;250.50\n' >"$samples/ledger.csv"
names=("statement 2024-Q3.txt" "scan.bin" "ledger.csv")
ls -l "$samples"

# Each file is written beside its input folder and renamed in, so that no rule
# sees it half written.
for folder in "$in_encrypt" "$in_hash" "$in_base64"; do
  for name in "${names[@]}"; do
    cp "$samples/$name" "$folder/../.$name.part"
    mv "$folder/../.$name.part" "$folder/$name"
  done
done
echo "  dropped ${#names[@]} files into each of in/encrypt, in/hash, in/base64"

ops_log() { ls "$logs"/*" $profile.txt" 2>/dev/null | tail -n 1; }
errors_log() { ls "$logs"/*" $profile - errors.txt" 2>/dev/null | tail -n 1; }
successes() {  # successes [RULE]: success records of the rule (of all rules)
  local log
  log=$(ops_log)
  [ -n "$log" ] || { echo 0; return; }
  grep -c "| Success | Rule ${1:-[0-9]*}[ .]" "$log" || true
}
empty() { [ -z "$(ls -A "$1")" ]; }
settled() {
  # Done once every rule logged each file and its folders are empty (the
  # service keeps nothing in them between units of work); a file in the
  # error folder ends the wait at once.
  ! empty "$errors" && return 0
  for folder in "$in_encrypt" "$in_hash" "$in_base64" "$encrypted" "$base64"; do empty "$folder" || return 1; done
  [ "$(successes)" -ge $((5 * ${#names[@]})) ]
}

echo "== Waiting for the service"
waited=$SECONDS
deadline=$((SECONDS + 120))
until settled; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "  the rules did not finish within 120 s"
    break
  fi
  sleep 0.1
done
echo "  settled after $((SECONDS - waited)) s"

echo "== Outputs"
(cd "$work" && find out exchange errors in -type f -printf '%10s  %p\n' | sort -k2)
for name in "${names[@]}"; do
  [ -f "$hashed/$name.hsh" ] || continue
  echo "-- hash report $hashed/$name.hsh"
  cat "$hashed/$name.hsh"
done
echo "-- out/decoded/ledger.csv"
cat "$decoded/ledger.csv" 2>/dev/null || true

echo "== The day's operations log: $(ops_log)"
[ -n "$(ops_log)" ] && tr -d '\r' <"$(ops_log)"

echo "== Checks"
gost_digest() { openssl dgst -engine gost -md_gost12_256 -r "$1" 2>/dev/null | cut -d' ' -f1 | tr a-f A-F; }
report_line() { sed -n "$2p" "$1" 2>/dev/null; }
for name in "${names[@]}"; do
  check "ENCR then DECR gives back '$name'" cmp -s "$samples/$name" "$decrypted/$name"
  check "B64E then B64D gives back '$name'" cmp -s "$samples/$name" "$decoded/$name"
  check "HASH moved '$name' to its output folder unchanged" cmp -s "$samples/$name" "$hashed/$name"
  report="$hashed/$name.hsh"
  check "HASH report of '$name' exists" test -f "$report"
  check "the report names itself" test "$(report_line "$report" 1)" = "$report"
  check "the report's form 1 is the GOST R 34.11-2012 digest of openssl dgst" \
    test "$(report_line "$report" 3)" = "$(gost_digest "$samples/$name")"
  check "the report has seven LF-ended lines" test "$(wc -l <"$report" 2>/dev/null)" = 7
done
for rule_number in 1 2 3 4 5; do
  check "rule $rule_number logged ${#names[@]} success records" test "$(successes $rule_number)" = "${#names[@]}"
done
check "no error record in the operations log" bash -c '! grep -q "| Error |" "$1"' _ "$(ops_log)"
check "the error folder is empty" empty "$errors"

echo "== Stopping and deleting the service"
out=$("$brenvik" stop "$profile" || true)
echo "$out"
check "the service stopped" test -n "$(grep -F "Service '$service' stopped successfully." <<<"$out")"
out=$("$brenvik" delete "$profile" || true)
echo "$out"
check "the service was deleted" test -n "$(grep -F "Service '$service' deleted successfully." <<<"$out")"
gone() { ! kill -0 "$1" 2>/dev/null; }
if [ -n "$service_pid" ]; then
  deadline=$((SECONDS + 15))
  until gone "$service_pid" || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
  check "the service process $service_pid is gone" gone "$service_pid"
else
  check "the service process was seen running" false
fi
check "the service is no longer registered" \
  bash -c '! "$1" query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$2" >/dev/null 2>&1' _ "$hkreg" "$service"

echo "== The day's errors log: $(errors_log)"
[ -n "$(errors_log)" ] && tr -d '\r' <"$(errors_log)"
check "the errors log holds the start and stop lines alone" \
  bash -c 'tr -d "\r" <"$1" | cut -d"|" -f2- | tr "\n" "/" | grep -qx " ZEMRA VO KVAR: service Initialization/ ZEMRA VO KVAR: service Uninitialization/"' \
  _ "$(errors_log)"

if [ "$gui" = 1 ]; then
  echo "== The configuration program and the monitor"
  # What an administrator sets up before starting them: the crypto library's
  # profile list with the rules' CS profile (the configuration program reads
  # it, and it must exist), and the monitor's key. The monitor finds the log
  # folder in the service key's "LogPath", which the profile set above.
  ostrel='HKEY_CURRENT_USER\SOFTWARE\ORLANT\Ostrel\Profiles\demo-gost'
  {
    echo "hkreg-text 1"
    echo "[$ostrel]"
    echo "\"ProfileName\" = sz \"demo-gost\""
    echo "\"store_0\" = sz $(q "${pki[user-gost.pse]}")"
    echo "\"store_1\" = sz $(q "${pki[store]}")"
    echo
    echo "[HKEY_CURRENT_USER\SOFTWARE\ORLANT\halvarnwatch]"
  } >"$work/programs.reg"
  "$hkreg" import "$work/programs.reg"
  pictures="$work/screenshots"
  show=("$top/scripts/show-programs.sh" "$build_dir" "$pictures")
  if [ -n "${DISPLAY:-}" ] && xwininfo -root >/dev/null 2>&1; then
    echo "  on the display $DISPLAY"
  elif command -v Xvfb >/dev/null; then
    # A window manager frames the windows, as on a desktop, where there is one.
    manager=()
    if command -v openbox >/dev/null && command -v xprop >/dev/null; then
      manager=("$top/scripts/with-window-manager.sh")
      echo "  on a virtual display (Xvfb) with a window manager (openbox)"
    else
      echo "  on a virtual display (Xvfb)"
    fi
    show=("$top/scripts/on-virtual-display.sh" "${manager[@]}" "${show[@]}")
  else
    show=()
  fi
  if [ ${#show[@]} -eq 0 ]; then
    check "a display or Xvfb is there (scripts/install-deps.sh installs xvfb)" false
  elif "${show[@]}"; then
    echo "  both programs were shown and closed"
  else
    failures=$((failures + 1))
  fi
  copied=()
  for picture in "$pictures"/*.png; do
    [ -f "$picture" ] || continue
    mkdir -p "$shots"
    cp "$picture" "$shots"/ && copied+=("$shots/${picture##*/}")
  done
fi

echo "== $(( SECONDS - started )) s in all"
if [ "$gui" = 1 ]; then
  echo "Screenshots:"
  printf '  %s\n' "${copied[@]}"
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "Every check passed."
