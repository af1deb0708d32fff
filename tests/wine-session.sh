#!/bin/sh
# Keeps one Wine server alive for the whole test run, so that each program
# started under Wine does not pay for a server start; creates the prefix on a
# fresh machine first.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
case "$1" in
  start)
    wineboot -i >/dev/null 2>&1
    wineserver -p
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
esac
exit 0
