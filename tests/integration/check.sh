# Sourced by the shell tests: `check NAME GOT WANT` passes when GOT contains WANT, prints one line
# either way and counts the failures in `failures`.
failures=0

check() {
  local name=$1 got=$2 want=$3
  if [[ "$got" != *"$want"* ]]; then
    echo "FAIL $name: got: $got (want it to contain: $want)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
