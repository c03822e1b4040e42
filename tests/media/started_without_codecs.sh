#!/usr/bin/env bash
# Fails when the program given loads, at start, one of the libraries that platform/media opens on
# first use: directly or through another library, it would bring some fifty libraries back into
# the start of the login window. Usage: started_without_codecs.sh PROGRAM
set -euo pipefail
program=$1
loaded=$(ldd "$program")
# ldd lists the C library for every program it can read: without it the check would prove nothing.
grep -q 'libc\.so\.6' <<<"$loaded" || { echo "cannot read the libraries of $program" >&2; exit 2; }
found=$(grep -oE '(libavcodec|libavutil|libswscale|libx264|libportaudio)\.so[.0-9]*' <<<"$loaded" | sort -u || true)
if [ -n "$found" ]; then
  echo "$program loads at start what platform/media opens on first use:" $found >&2
  exit 1
fi
