#!/usr/bin/env bash
# The road of one delivery, as velmor.dll sees it, under Wine against a throw-away
# agent environment: the agent's side listens, a job reports progress, leaves its
# exit-code message and asks for a reboot; then we look at what the agent received.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/build.sh" >/dev/null

bin="$root/build/win/bin"
export WINEPREFIX="$root/build/win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
demo=$(mktemp -d /tmp/velmor-demo.XXXXXX)
win() { echo "Z:${1//\//\\}"; }            # Linux path -> Wine path
ctl() { wine "$bin/velmorctl.exe" "$@"; }   # velmorctl under Wine
step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
cleanup() {
  [ -n "${monitor_pid:-}" ] && kill "$monitor_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT

step "A throw-away agent environment in $demo"
mkdir -p "$demo/work" "$demo/targets/local"
cat > "$demo/agent.ini" <<INI
[Agent]
WorkDirectory=$(win "$demo/work")
ComputerName=DEMO-PC
[Framework]
TargetRoot=$(win "$demo/targets")
TraceLevel=0
TraceFile=$(win "$demo/trace.log")
AgentPipe=\\\\.\\pipe\\velmor-demo
[Targets]
.=local
INI
export VELMOR_AGENT_CONFIG
VELMOR_AGENT_CONFIG=$(win "$demo/agent.ini")
sed 's/^/  /' "$demo/agent.ini"
mkdir -p "$WINEPREFIX"; wineserver -p 2>/dev/null || true
wineboot -i >/dev/null 2>&1 || true

step "The agent's side: velmorctl monitor listens on the progress mailslot"
ctl monitor --count 3 --seconds 60 >"$demo/monitor.log" 2>&1 &
monitor_pid=$!
for _ in $(seq 100); do grep -q listening "$demo/monitor.log" 2>/dev/null && break; sleep 0.1; done
cat "$demo/monitor.log"

step "The job reports progress (VELMOR_JobProgress)"
for p in "10 unpacking" "40 copying files" "100 done"; do
  echo "  velmorctl progress ${p%% *} \"${p#* }\""
  ctl progress "${p%% *}" "${p#* }"
done

step "The job leaves its exit-code message and asks for a reboot"
echo '  velmorctl exitmsg set "3 files installed; reboot required"'
ctl exitmsg set "3 files installed; reboot required"
echo "  velmorctl signal reboot"
ctl signal reboot

step "What the agent received"
wait "$monitor_pid" || true
monitor_pid=""
sed 's/^/  /' "$demo/monitor.log"
echo "  interprocess directory $(win "$demo/work/ipc"):"
for f in "$demo"/work/ipc/*; do
  printf '    %-12s %s\n' "$(basename "$f")" "$(od -An -c "$f" | tr -s ' ' | tr -d '\n')"
done
echo "  the agent reads and consumes the exit-code message:"
printf '    '; ctl exitmsg read
[ -e "$demo/work/ipc/ecmsg.ipc" ] && echo "    (still there?)" || echo "    ecmsg.ipc consumed"
