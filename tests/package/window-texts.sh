#!/bin/bash
# Prints the Chinese texts of the window, one a line, each once: every run of
# Chinese characters (and the CJK and general punctuation among them) in the
# window's form, its code and the texts of the statuses and reports it shows.
#   window-texts.sh SOURCE_DIR
set -euo pipefail
cd "$1"
LC_ALL=C.UTF-8 grep -ohP '[\p{Han}\x{3000}-\x{303f}\x{ff00}-\x{ffef}\x{2026}]+' \
  ui/*.ui ui/*.cpp ui/*.h probe/StatusTexts.cpp report/*.cpp | sort -u
