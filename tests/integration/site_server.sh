# Sourced by the crawl scripts: a scratch folder that goes at exit together with the fixture site
# program the script started, and that program's start.
#   begin_scratch_work                      sets work (a new folder, with XDG_CONFIG_HOME below it)
#                                           and the exit trap that stops the server and removes it
#   start_site_server PATH-TO-veldcrawl-site-server ARG...
#                                           starts the program with ARG...; sets server_pid and port
begin_scratch_work() {
  work=$(mktemp -d)
  server_pid=
  trap end_scratch_work EXIT
  export XDG_CONFIG_HOME="$work/config"
}

end_scratch_work() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}

start_site_server() {
  local program=$1 ready
  shift
  coproc SERVER { exec "$program" "$@"; }
  server_pid=$SERVER_PID
  read -r -t 120 ready <&"${SERVER[0]}" || { echo "FAIL site server did not start"; exit 1; }
  port=${ready#listening }
}
