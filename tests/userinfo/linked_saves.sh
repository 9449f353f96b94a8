#!/bin/sh
# Files that are links to files elsewhere stay links when the library saves them:
# a userdata.xml and a container, each a symbolic link made on the host (Wine
# follows the host's links; its CreateSymbolicLinkW makes none). The file linked
# to gets the new contents, and no temporary file is left.
# usage: linked_saves.sh <bin dir>
set -eu
bin=$1
work=$(mktemp -d /tmp/velmor-links.XXXXXX)
trap 'rm -rf "$work"' EXIT
win() { printf 'Z:%s' "$1" | sed 's|/|\\|g'; }
ctl() { wine "$bin/velmorctl.exe" "$@" >"$work/out" 2>&1 || { cat "$work/out"; echo "FAIL: velmorctl $*"; exit 1; }; }
status=0
fail() { echo "FAIL: $*"; status=1; }

mkdir -p "$work/targets/local" "$work/work" "$work/shared"
printf '[Agent]\r\nWorkDirectory=%s\r\n[Framework]\r\nTargetRoot=%s\r\n[Targets]\r\n.=local\r\n' \
  "$(win "$work/work")" "$(win "$work/targets")" >"$work/agent.ini"
touch -d '-1 day' "$work/agent.ini"  # written long before the calls, as in the field
export VELMOR_AGENT_CONFIG="$(win "$work/agent.ini")"

# The target's userdata.xml is a link to a file in another directory.
ctl userinfo set --target . USER=Alice
mv "$work/targets/local/userdata.xml" "$work/shared/userdata.xml"
ln -s ../../shared/userdata.xml "$work/targets/local/userdata.xml"
ctl userinfo set --target . PHONE=555
[ -L "$work/targets/local/userdata.xml" ] || fail "userdata.xml is no longer a link"
grep -q '555' "$work/shared/userdata.xml" || fail "the linked user data lacks the fact just stored"
grep -q 'Alice' "$work/shared/userdata.xml" || fail "the linked user data lost the fact stored before"

# The container is a link to a file in another directory.
printf '[Container]\r\nName=Linked\r\nPassword=pw\r\n' >"$work/shared/job.cof"
ln -s shared/job.cof "$work/job.cof"
ctl secure "$(win "$work/job.cof")"
[ -L "$work/job.cof" ] || fail "the container is no longer a link"
grep -q '^Secure=1' "$work/shared/job.cof" || fail "the linked container was not secured"

leftovers=$(find "$work" -name '*.tmp')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"
[ $status -eq 0 ] && echo "ok: linked userdata.xml and container saved through their links"
exit $status
