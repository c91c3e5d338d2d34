# shellcheck shell=bash disable=SC2154,SC2034 # scratch, exe32, prefix, tests: the proof's; signedToo: for it
# The Windows proof's runs under Wine, shared by windows.sh and windows_i386.sh;
# sourced after lib.sh, never run.
# trialRun LOADER PREFIX EXE: why EXE, run with no input, does not end with
# its message in time; nothing where it does. runs32 LOADER PREFIX: whether
# the 32-bit .exe runs (else its runs are skipped), and then the signed one must.
trialRun() {
  local loader=$1 prefix=$2 exe=$3 trial status=0 said
  wineReady
  trial=$(mktemp -d "$scratch/trial.XXXX")
  (cd "$trial" && WINEPREFIX=$prefix timeout 60 "$loader" "$exe" </dev/null >"$trial.out" 2>"$trial.err") || status=$?
  grep -q "Input ended before all four values" "$trial.out" && return
  said=$(if [ "$status" = 124 ]; then echo "still running after 60 s"; else head -n1 "$trial.err"; fi)
  echo "a trial run under 32-bit Wine failed (exit status $status${said:+: $said})"
}
runs32() {
  local why
  why=$(trialRun "$1" "$2" "$exe32")
  if [ -n "$why" ]; then skipped32 "$why"; return 1; fi
  why=$(trialRun "$1" "$2" "$scratch/signed.exe")
  [ -z "$why" ] || fail "win32: the signed .exe fails where the unsigned one runs: $why"
}
signedToo="; the signed .exe passed the trial run too"
skipped32() {
  echo "win32 ($exe32): built, packed and checked without running it; its Wine tests (rows,\
 dialogues, random run) and its 2 console runs were skipped: $1"
  tally "skipped ${program%.sh}: win32's Wine tests and 2 console runs: $1"
}
# consoleRun DIR COMMAND [PROMPT LINE]...: COMMAND in a tmux console in DIR,
# LINE typed at each PROMPT; it must still wait a second after its last
# message, and one key end it (DIR.screen, DIR.status).
trimmed() { sed 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
consoleRun() {
  local dir=$1 command=$2 session=${1##*/}
  shift 2
  tmuxc new-session -d -s "$session" -x 100 -y 50 -c "$dir" "$command; echo \$? >'$dir.status'; sleep 60"
  while [ $# -gt 0 ]; do
    within 10 onScreen "$session" "$1" ||
      fail "console run in $dir: no '$1' on the screen:$(tmuxc capture-pane -p -S - -t "$session")"
    sleep 0.3  # as an operator, who starts typing once the prompt is there
    tmuxc send-keys -t "$session" -l "$2" \; send-keys -t "$session" Enter
    shift 2
  done
  within 10 onScreen "$session" "Now Hit a Key to Exit." || fail "console run in $dir: no final message"
  sleep 1
  [ ! -e "$dir.status" ] || fail "console run in $dir ended before its key: status $(cat "$dir.status")"
  tmuxc capture-pane -p -S - -t "$session" | trimmed >"$dir.screen"
  tmuxc send-keys -t "$session" q
  within 10 test -s "$dir.status" || true
}
ready="hit Enter when ready"
typedTurns=("C4]),  $ready" "[3B, 7D, 91, C4]"
  "(8 bytes, hex), $ready" "01 23 45 67 89 AB CD EF"
  "key (32 bytes, hex), $ready" "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
  "number (32 bytes, hex), $ready" "c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7")
# The operator's two paths, in dirs named NAME-presets and NAME-typed.
consolePaths() {
  local name=$1 command=$2
  mkdir "$scratch/$name-presets" "$scratch/$name-typed" && cp examples/presets.ini "$scratch/$name-presets/"
  consoleRun "$scratch/$name-presets" "$command"
  consoleRun "$scratch/$name-typed" "$command" "${typedTurns[@]}"
}
# prove NAME EXE WINE PREFIX SHOWN [NOTE]: the whole proof on EXE under the
# command WINE, its wineserver running; the summary names the loader SHOWN.
# Wine's error lines go to the tests, which show them on failure; ctest's
# lines go to a log (in build/, or beside the tests built for i386), of which
# a failure shows what failed. Its tests and console runs are counted as rows,
# and each test skipped by name is said with why.
prove() {
  local name=$1 exe=$2 wine=$3 prefix=$4 shown=$5 log junit=$scratch/$1.xml counts
  log=${tests:-$(cd "$source/build" && pwd -P)}/$name-wine.log  # where it stays: build/, not a copy's link to it
  wineReady
  said "$name: $exe under $shown; ctest's lines in $log"
  logged "$log" "$name" env WINEPREFIX="$prefix" EEP2HEX_WINDOWS_EXE="$exe" EEP2HEX_WINE="$wine" WINEDEBUG=-all,err+all \
    ctest --test-dir "${tests:-build/gcc}" -R '^Wine/' --no-tests=error --output-on-failure --output-junit "$junit" \
    -j "$(nproc)" || { failingPart "$log"; fail "$name: the runs under Wine differ from Linux; all of ctest's lines: $log"; }
  consolePaths "$name" "env WINEPREFIX='$prefix' WINEDEBUG=-all '$wine' '$exe'"
  for path in presets typed; do
    local linux=$scratch/linux-$path windows=$scratch/$name-$path
    diff "$windows.screen" "$linux.screen" || fail "$name, $path console: the screen differs from Linux"
    [[ $(cat "$windows.status") = 0 && $(cat "$linux.status") = 0 ]] ||
      fail "$name, $path console: one key did not end the run with status 0"
    cmp "$windows/vx.eep" "$linux/vx.eep" || fail "$name, $path console: vx.eep differs"
    cmp "$windows/vx.eep.hex" <(sed 's/$/\r/' "$linux/vx.eep.hex") || fail "$name, $path console: vx.eep.hex differs"
  done
  local ran left test
  mapfile -t counts < <(junitTally "$junit")
  read -r ran _ left <<<"${counts[0]}"
  echo "$name ($exe under $shown): $ran of $((ran + left)) Wine tests passed, $left skipped by name;\
 2 console runs (presets, typed) as on Linux${6:-}"
  tally "passed $((ran + 2))"
  for test in "${counts[@]:1}"; do test=${test#skipped } && skip "$name ${test%%: *}" "${test#*: }"; done
}
