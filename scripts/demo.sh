#!/usr/bin/env bash
# The road of one delivery, as velmor.dll sees it, under Wine against a throw-away
# agent environment and the loopback agent:
#   a tool writes a job container and secures it; executes it (the agent gets a job
#   check, its executor checks the copy's hash and runs the jobs); the job - an
#   install script - reports progress, appends a software record, leaves its
#   exit-code message and asks for a reboot through the library; the tool waits
#   until the copy is consumed, while velmorctl monitor shows what the agent sees of
#   it. Then: agent settings, program removal, user facts, and a mistyped option refused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Headings in bold on a terminal only: a redirected run gets no escape codes.
if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }

step "0. Building velmor.dll, its component DLLs, velmorctl and the loopback agent (scripts/build.sh)"
echo "    The first build takes a few minutes on two cores; later runs rebuild only what changed."
mkdir -p "$root/build"
build_log="$root/build/demo-build.log"
started=$SECONDS
"$root/scripts/build.sh" >"$build_log" 2>&1 &
build_pid=$!
trap 'kill "$build_pid" 2>/dev/null || true' EXIT
ticks=0
while kill -0 "$build_pid" 2>/dev/null; do
  sleep 1
  ticks=$((ticks + 1))
  if [ $((ticks % 15)) -eq 0 ] && kill -0 "$build_pid" 2>/dev/null; then
    printf '    still building after %3d s, %s\n' "$((SECONDS - started))" \
      "$(grep -o '^\[ *[0-9]*%\]' "$build_log" | tail -n 1 || true)"
  fi
done
if ! wait "$build_pid"; then
  echo "    the build failed; the end of $build_log:"
  tail -n 20 "$build_log" | sed 's/^/    /'
  exit 1
fi
trap - EXIT
echo "    built in $((SECONDS - started)) s (output in build/demo-build.log)"

bin="$root/build/win/bin"
export WINEPREFIX="$root/build/win/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
demo=$(mktemp -d /tmp/velmor-demo.XXXXXX)
win() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }   # Linux path -> Wine path
ctl() { wine "$bin/velmorctl.exe" "$@"; }          # velmorctl under Wine
show() { sed 's/^/    /' "$@"; }
agent_up=""
cleanup() {
  [ -n "$agent_up" ] && ctl agent stop >/dev/null 2>&1 || true
  wine "$bin/velmor-demo-uninstaller.exe" unregister VelmorDemoApp >/dev/null 2>&1 || true
  wineserver -k 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT

step "1. A throw-away agent environment in $demo"
mkdir -p "$demo/work/ivm/conf" "$demo/targets/local" "$demo/orders"
cat > "$demo/agent.ini" <<INI
[Agent]
WorkDirectory=$(win "$demo/work")
ComputerName=DEMO-PC
CallLog=$(win "$demo/calls.log")
[Framework]
TargetRoot=$(win "$demo/targets")
TraceLevel=0
TraceFile=$(win "$demo/trace.log")
AgentPipe=\\\\.\\pipe\\velmor-demo
[Targets]
.=local
[kmon/agent/solutions/xfs]
version=2.1
INI
export VELMOR_AGENT_CONFIG
VELMOR_AGENT_CONFIG=$(win "$demo/agent.ini")
show "$demo/agent.ini"
mkdir -p "$WINEPREFIX"; wineserver -p 2>/dev/null || true
wineboot -i >/dev/null 2>&1 || true

step "2. The loopback agent starts: it serves the agent pipe and runs a job executor"
echo "    It leaves the progress mailslot to velmorctl monitor (--no-mailslot), which receives"
echo "    it from step 5 on and watches the files the job leaves for the agent."
ctl agent start --log "$(win "$demo/agent.log")" --no-mailslot
agent_up=1

step "3. A tool writes a job container whose job is an install script using the library"
cat > "$demo/install-job.cmd" <<CMD
@echo off
rem A job as the agent runs it: it reports through velmor.dll (here via velmorctl).
"$(win "$bin/velmorctl.exe")" progress 10 "unpacking"
"$(win "$bin/velmorctl.exe")" progress 40 "copying files"
"$(win "$bin/velmorctl.exe")" record install --text1 "Demo App" --text2 "1.0" --text3 "setup.exe" --text4 "C:\\Program Files\\Demo App"
"$(win "$bin/velmorctl.exe")" progress 100 "done"
"$(win "$bin/velmorctl.exe")" exitmsg set "3 files installed; reboot required"
"$(win "$bin/velmorctl.exe")" signal reboot
CMD
sed -i 's/$/\r/' "$demo/install-job.cmd"
order="$(win "$demo/orders/office.cof")"
ctl newcontainer "$order" --name "Demo App rollout" --password S3cret --jobs 2 \
  --job1-command "cmd.exe /c $(win "$demo/install-job.cmd")"
show "$demo/orders/office.cof" | grep -E 'Password|Account|Secure|Hash|^    \[' || true

step "4. ... and secures it (VELMOR_SecureContainer): secrets scrambled, hash stamped"
ctl secure "$order"
show "$demo/orders/office.cof" | grep -E 'Password|Account|Secure|OrderedBy|Hash|^    \[' || true

step "5. The tool hands it to the job executor (VELMOR_ExecuteContainer) with its password"
echo "    velmorctl monitor runs beside it from here on (its output: step 10)"
ctl monitor --seconds 300 --stop-file "$(win "$demo/monitor.stop")" >"$demo/monitor.out" 2>"$demo/monitor.err" &
monitor_pid=$!
for _ in $(seq 100); do grep -q '^monitor: receiving' "$demo/monitor.out" 2>/dev/null && break; sleep 0.2; done
ctl execute "$order" --password S3cret --result-dir 'C:\results' --timeout 0

step "6. ... and waits until the executor has consumed the copy (VELMOR_WaitContainers)"
ctl wait office.cof --seconds 30
ls "$demo/targets/local/kvd/qvjexec/" | sed 's/^/    executor directory: /' || true
[ -z "$(ls -A "$demo/targets/local/kvd/qvjexec/")" ] && echo "    executor directory is empty: the copy is gone"

step "7. What the agent saw (its log)"
sleep 1
grep -vE 'ready\?|state \[' "$demo/agent.log" | cut -c25- | show

step "8. The record the job appended (<work>\\ivm\\conf\\detfile.swd)"
show "$demo/work/ivm/conf/detfile.swd" | tr '\t' '|'

step "9. The interprocess files the job left for the agent (<work>\\ipc), as text"
for f in "$demo"/work/ipc/*; do
  echo "    $(basename "$f"):"
  tr -d '\r' < "$f" | sed 's/^/        /'; echo
done
echo "    The agent reads the exit-code message and so consumes it (velmorctl exitmsg read --json):"
ctl exitmsg read --json | show
[ ! -e "$demo/work/ipc/ecmsg.ipc" ] && echo "    ecmsg.ipc is gone"

step "10. What velmorctl monitor saw of the delivery, as it happened"
echo "    progress messages, the interprocess files, the record line and the call log, each"
echo "    with its time (--json gives one JSON object per event):"
sleep 1
: >"$demo/monitor.stop"
wait "$monitor_pid" || true
# Each process's first call-log line names the library it loaded: left out here.
grep -v ' velmor [0-9.]* .*\\velmor.dll in ' "$demo/monitor.out" | cut -c1-160 | show
[ -s "$demo/monitor.err" ] && show "$demo/monitor.err"

step "11. Agent settings: a new manager address, and the download method"
ctl server mgr.example.com
grep ManagerAddress "$demo/agent.ini" | show
echo "    The agent knows download methods 1, 2 and 4. Methods 1 and 2 are offered on every"
echo "    computer; 4 only where the data-transport solution is registered, as agent.ini does"
echo "    here ([kmon/agent/solutions/xfs] version=2.1). The set is reported as a bit mask: 7 = 1+2+4."
ctl method get
ctl method get --json | show
ctl method set 2
echo "    nos.ini tells the job executor the chosen method; its bytes, as the library writes them"
echo "    (the number, then a Windows line end):"
od -An -c "$demo/targets/local/kvd/qvjexec/nos.ini" | tr -s ' ' | show

step "12. Program removal through the registered uninstall command, with a log"
wine "$bin/velmor-demo-uninstaller.exe" register VelmorDemoApp --quiet --display="Velmor Demo App"
ctl remove VelmorDemoApp KEYEXISTS=1 && echo "    registered"
ctl remove VelmorDemoApp TIMEOUT=2 PARAMETERS=/S "OUTPUT=$(win "$demo/remove.log")" && echo "    removed"
show "$demo/remove.log"
echo "    Asked again, the key is gone: velmorctl names status 6020 on stderr (expected here):"
rc=0; out=$(ctl remove VelmorDemoApp KEYEXISTS=1 2>&1) || rc=$?
printf '%s\n' "$out" | show
echo "    exit code as this shell sees it: $rc (6020's low 8 bits; --json carries the full code)"

step "13. User facts of this computer's target (userdata.xml, through the XML component)"
ctl userinfo set --target . "USER=Alice Example" "LOCATION=Lab 4" "PHONE=555-0100" "COMMENT=demo machine"
ctl userinfo get --target DEMO-PC | show   # the computer's own name means "."
show "$demo/targets/local/userdata.xml"; echo

step "14. A mistyped option is refused before anything is done (an expected error, exit code 2)"
rc=0; out=$(ctl execute "$order" --password S3cret --prepare-onyl 2>&1) || rc=$?
printf '%s\n' "$out" | show
[ -e "$demo/targets/local/kvd/qvjexec/office.cof" ] || echo "    exit code $rc; no copy of office.cof in the executor directory"

ctl agent stop >/dev/null; agent_up=""
printf '\nDone. Next: README.md (what each export does), docs/reference.md, velmorctl --help.\n'
