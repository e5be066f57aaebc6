#!/bin/sh
# Redraws the committed PNGs from aurelo.svg (needs rsvg-convert, librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" -o "aurelo-$size.png" aurelo.svg
done
# The about box and the window take the 32-pixel picture by this name.
rsvg-convert -w 32 -h 32 -o aurelo.png aurelo.svg
