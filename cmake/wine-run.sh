#!/bin/sh
# Runs a Windows program of the cross build under Wine, quietly: Wine's own diagnostics would
# otherwise mix with the program's standard error. WINEPREFIX comes from the caller.
WINEDEBUG=-all
export WINEDEBUG
exec wine "$@"
