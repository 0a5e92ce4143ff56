#!/bin/sh
# Makes the auto attendant's prompts of the acceptance scenarios: synthetic speech, 8000 Hz
# mono 16-bit PCM, as the media service plays prompt files. Needs espeak-ng and sox.
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en -s 150 -w "$tmp/greeting.wav" "Welcome to the company. Thank you for calling."
sox "$tmp/greeting.wav" -r 8000 -c 1 -b 16 -e signed-integer "$here/greeting-8k.wav"
espeak-ng -v en -s 150 -w "$tmp/menu.wav" "For sales, press one."
sox "$tmp/menu.wav" -r 8000 -c 1 -b 16 -e signed-integer "$here/menu-8k.wav"
