#!/usr/bin/env bash
# orv-cli.exe under Wine: reports on a tree behind a drive letter (so the drive-letter rules
# fire), exit codes and messages, a full disk on standard output, rules.json beside the program.
# Usage: cli_runs.sh ORV_CLI_EXE WORK_DIR GOLDEN_DIR   (WINEPREFIX names the prefix; the test
# maps T: in it to WORK_DIR/t).
set -uo pipefail
exe=$1 work=$2 goldens=$3
export WINEDEBUG=-all
: "${WINEPREFIX:?WINEPREFIX must name the prefix made by the dependency step}"
[[ -f "$WINEPREFIX/system.reg" ]] || { echo "no Wine prefix at $WINEPREFIX (run scripts/deps.sh)"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work/t" "$work/bin"
ln -sfn "$work/t" "$WINEPREFIX/dosdevices/t:"
cp "$exe" "$work/bin/orv-cli.exe"

# The folder of the text report's worked example, sizes as there (sparse files).
local_dir="$work/t/Users/demo/AppData/Local"
mk() { mkdir -p "$(dirname "$local_dir/$1")" && truncate -s "$2" "$local_dir/$1"; }
mk CrashDumps/a.dmp 734003200
mk desktop.ini 282
mk IconCache.db 524288
mk Microsoft/Edge/data 3435973837
mk pip/cache/wheels.bin 1073741824
mk pip/setup.log 214748365
mk Temp/t.tmp 5368709120
mk Yarn/Cache/pkg.tgz 943718400
mk Yarn/Data/global.bin 1203765248
mkdir -p "$work/t/数据 ü/😀"
truncate -s 5 "$work/t/数据 ü/😀/f.bin"

run() {  # run [-C dir] ARGS... : the streams in $work/out and $work/err (and $out, $err), the exit code in $rc
  local prog="$work/bin/orv-cli.exe"
  if [[ ${1:-} == -C ]]; then prog="$2/orv-cli.exe"; shift 2; fi
  wine "$prog" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
masked() { sed -E -e 's/扫描 [0-9]+ms/扫描 <MS>ms/' -e 's/"elapsed_ms": [0-9]+/"elapsed_ms": <MS>/'; }
expect_eq() {  # expect_eq NAME ACTUAL EXPECTED   (short values such as exit codes)
  if [[ "$2" != "$3" ]]; then
    fail "$1"
    diff <(printf '%s\n' "$3") <(printf '%s\n' "$2") | head -40
  fi
}
# Streams are compared byte for byte from files: a command substitution would drop the final
# line feeds and so never check them.
expect_file() {  # expect_file NAME ACTUAL_FILE EXPECTED_FILE
  if ! cmp -s "$2" "$3"; then
    fail "$1"
    diff "$3" "$2" | head -40
    cmp "$3" "$2" | head -1
  fi
}
expect_bytes() {  # expect_bytes NAME ACTUAL_FILE TEXT   (TEXT followed by one line feed; "" for an empty stream)
  if [[ -z $3 ]]; then : >"$work/want"; else printf '%s\n' "$3" >"$work/want"; fi
  expect_file "$1" "$2" "$work/want"
}

# 1. The worked example of the text report, with T: for C: and this tree's counts.
run 'T:\Users\demo\AppData\Local'
expect_eq "worked example: exit code" "$rc" 0
expect_bytes "worked example: stderr" "$work/err" ""
masked <"$work/out" >"$work/masked"
expect_file "worked example: text" "$work/masked" "$goldens/worked_example.txt"
if grep -q $'\r' "$work/out"; then fail "worked example: carriage return in the output"; fi

# 2. A drive root: empty root name, "T:\" as its path, one backslash after the drive below it.
run 'T:' --json --depth 0
expect_eq "drive root: exit code" "$rc" 0
masked <"$work/out" >"$work/masked"
expect_file "drive root: json" "$work/masked" "$goldens/drive_root.json"

# 3. Names beyond the basic plane on the command line and in the listing.
run --json 'T:\数据 ü'
expect_eq "unicode: exit code" "$rc" 0
masked <"$work/out" >"$work/masked"
expect_file "unicode: json" "$work/masked" "$goldens/unicode.json"

# 4. A file as the analysed path: one node, counted as denied.
run --json 'T:\Users\demo\AppData\Local\desktop.ini'
expect_eq "file root: exit code" "$rc" 0
if ! grep -q '"denied": 1,' <<<"$out" || ! grep -q '"name": "desktop.ini",' <<<"$out"; then
  fail "file root: $out"
fi

# 5. Exit codes and messages.
run
expect_eq "no arguments: exit code" "$rc" 2
expect_bytes "no arguments: stderr" "$work/err" ""
expect_file "no arguments: usage text" "$work/out" "$goldens/usage.txt"
run -h 'T:\nope'
expect_eq "help: exit code" "$rc" 0
expect_file "help: stdout" "$work/out" "$goldens/usage.txt"
run 'T:\' --JSON
expect_eq "unknown argument: exit code" "$rc" 2
expect_bytes "unknown argument: stderr" "$work/err" "未知参数: --JSON"
expect_file "unknown argument: stdout" "$work/out" "$goldens/usage.txt"
run 'T:\nope'
expect_eq "missing path: exit code" "$rc" 2
expect_bytes "missing path: stderr" "$work/err" '路径不存在: T:\nope'
run ''
expect_eq "empty path: exit code" "$rc" 2
expect_bytes "empty path: stderr" "$work/err" '路径不存在: '

# 6. A full disk on standard output: exit code 101 and the reason on standard error.
wine "$work/bin/orv-cli.exe" 'T:\' >/dev/full 2>"$work/err"
rc=$?
expect_eq "full disk: exit code" "$rc" 101
grep -q '^failed printing to stdout: ' "$work/err" || fail "full disk: stderr: $(cat "$work/err")"

# 7. A pipe whose reader has gone: exit code 101 and the reason on standard error.
mkdir -p "$work/t/many"
(cd "$work/t/many" && for i in $(seq 1 1500); do : >"file-with-a-rather-long-name-$i.txt"; done)
wine "$work/bin/orv-cli.exe" --json 'T:\many' 2>"$work/err" | head -c 100 >/dev/null
rc=${PIPESTATUS[0]}
expect_eq "closed pipe: exit code" "$rc" 101
grep -q '^failed printing to stdout: ' "$work/err" || fail "closed pipe: stderr: $(cat "$work/err")"

# 8. rules.json beside the program; one in the analysed folder is not read.
mkdir -p "$work/installed"
cp "$exe" "$work/installed/orv-cli.exe"
printf '%s' '[{"pattern":"?:\\Users\\*\\AppData\\Local\\Microsoft","state":"green","reason":"mine","action":"clean"}]' \
  >"$work/installed/rules.json"
cp "$work/installed/rules.json" "$local_dir/rules.json"
run -C "$work/installed" 'T:\Users\demo\AppData\Local'
expect_eq "user rules: exit code" "$rc" 0
grep -qF '  2.     3.2 GB  26.5%  Microsoft  [绿 ?:\Users\*\AppData\Local\Microsoft]' <<<"$out" || fail "user rules: $out"
run 'T:\Users\demo\AppData\Local'
grep -qF '[红 ?:\Users\*\AppData\Local\Microsoft]' <<<"$out" || fail "rules.json in the analysed folder was read: $out"

rm -f "$WINEPREFIX/dosdevices/t:"
if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all orv-cli runs under Wine passed"
