# Sourced by the real-host and window test scripts and the stress scripts. Programs started with
# `setsid` go into `pids` (one process group each); end_groups ends them newest first, so that
# JACK's clients leave before its server, which then unregisters itself: SIGTERM to the group, up
# to 3 s, then SIGKILL. `marked` lists what carries the run's mark (`mark`, NAME=VALUE, exported
# by the script) in its environment: what the run started, wherever it was reparented.
pids=()
end_groups() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p="${pids[i]}"
    kill -TERM -- "-$p" 2>/dev/null || true
    for _ in $(seq 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$p" 2>/dev/null || true
  done
}

# pids of the processes whose environment holds "$mark", outside the sourcing script's process group
marked() {
  local own f p g
  own="$(ps -o pgid= -p $$ | tr -d ' ')"
  for f in $(grep -lzxF "$mark" /proc/[0-9]*/environ 2>/dev/null || true); do
    p="${f#/proc/}"
    p="${p%/environ}"
    g="$(ps -o pgid= -p "$p" 2>/dev/null | tr -d ' ')"
    [ -z "$g" ] || [ "$g" = "$own" ] || echo "$p"
  done
  return 0
}
