# Sourced by the scripts that start the real main program: its first start leaves the agent
# running, as an installer would, and close_agent ends it with the run (LM_WIN_PEER names the
# window peer program that posts the close).
close_agent() {
  local found
  [ -n "${LM_WIN_PEER:-}" ] || return 0
  found=$("$LM_WIN_PEER" find TFrmLmAgent 2>/dev/null | sed -n 's/^found //p')
  [ -n "$found" ] && [ "$found" != 0 ] && "$LM_WIN_PEER" post-and-exit "$found" 16 1 || true
  sleep 1
}
