# The checks of the demonstration's scripts (sourced): each prints "ok" or
# "FAIL" with its description and counts the failures in $failures.
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "  ok    $what"
  else
    echo "  FAIL  $what"
    failures=$((failures + 1))
  fi
}
