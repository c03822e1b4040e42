#!/usr/bin/env bash
# Fails when the program given loads, at start, one of the libraries that it opens on first use
# (platform/media with the first stream, platform/curl with the first request, platform/rsvg with
# the first SVG image, platform/qrencode with the first QR code, platform/gfx's EGL and OpenGL ES
# with the first phone window's device): directly or
# through another library, it would bring their dozens of dependencies back into the start of the
# login window. Usage: started_without_first_use_libraries.sh PROGRAM
set -euo pipefail
program=$1
loaded=$(ldd "$program")
# ldd lists the C library for every program it can read: without it the check would prove nothing.
grep -q 'libc\.so\.6' <<<"$loaded" || { echo "cannot read the libraries of $program" >&2; exit 2; }
found=$(grep -oE '(libavcodec|libavutil|libswscale|libx264|libportaudio|libcurl|librsvg-2|libqrencode|libEGL|libGLESv2)\.so[.0-9]*' <<<"$loaded" | sort -u || true)
if [ -n "$found" ]; then
  echo "$program loads at start what it opens on first use:" $found >&2
  exit 1
fi
