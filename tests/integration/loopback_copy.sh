# Sourced by the scripts that drive the program's loopback host: a copy of the program in a folder
# of its own, which is its application root, started there with --serve --port 0 and no display.
#   start_loopback_copy FOLDER PATH-TO-veldcrawl [copy]
# Links the program to FOLDER/veldcrawl (copies it when linking fails, or always with "copy"),
# starts it, and waits up to 120 s for its one line. Sets host_pid and serving (that line); its
# output is FOLDER/host-out.txt and FOLDER/host-err.txt.
start_loopback_copy() {
  local folder=$1 program=$2 how=${3:-link}
  mkdir -p "$folder"
  if [[ "$how" == copy ]] || ! ln "$program" "$folder/veldcrawl" 2>/dev/null; then
    cp "$program" "$folder/veldcrawl"
  fi
  (cd "$folder" && exec env -u DISPLAY -u WAYLAND_DISPLAY ./veldcrawl --serve --port 0 >"$folder/host-out.txt" \
    2>"$folder/host-err.txt") &
  host_pid=$!
  for _ in $(seq 1 1200); do
    [[ -s "$folder/host-out.txt" ]] && break
    sleep 0.1
  done
  serving=$(head -n 1 "$folder/host-out.txt")
  [[ -n "$serving" ]] || { echo "FAIL the loopback host did not serve: $(cat "$folder/host-err.txt")"; exit 1; }
}
