# Sourced by the Windows steps: the one Wine prefix of the build machine, quiet Wine.
export WINEPREFIX=${ORV_WINEPREFIX:-${HOME:-/root}/.cache/orvane/wine}
export WINEDEBUG=-all
