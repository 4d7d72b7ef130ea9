# Sourced by the real-host and window test scripts. Programs started with `setsid` go into `pids`
# (one process group each); end_groups ends them newest first, so that JACK's clients leave before
# its server, which then unregisters itself: SIGTERM to the group, up to 3 s, then SIGKILL.
pids=()
end_groups() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p="${pids[i]}"
    kill -TERM -- "-$p" 2>/dev/null || true
    for _ in $(seq 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$p" 2>/dev/null || true
  done
}
